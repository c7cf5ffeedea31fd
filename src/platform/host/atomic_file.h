#pragma once

#include <filesystem>
#include <span>
#include <system_error>

namespace qm::os {

// Replaces (or creates) a host file so that a reader, or a crash, sees either
// the old or the new content, never a torn one: the bytes go to a new file
// created exclusively in the same folder, are flushed to disk, and the new
// file is renamed over the old. On failure the old file is untouched and no
// temporary file remains.
bool ReplaceFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                           std::error_code& error);

}  // namespace qm::os
