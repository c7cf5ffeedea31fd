#pragma once

#include <cstdint>
#include <string_view>

// DOS attributes of files and folders.
namespace qm::os {

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The attributes of the file or folder a Windows path names, or
// INVALID_FILE_ATTRIBUTES with the last error set when there is none.
uint32_t GetFileAttributesW(std::u16string_view path);

}  // namespace qm::os
