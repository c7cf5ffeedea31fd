/*
 * Creates a uniquely named scratch folder below the system's temporary folder and deletes it with
 * everything in it on destruction. WriteFile and ReadFileBytes move raw bytes in and out in binary
 * mode, so no newline translation happens either way.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace qm::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmtest-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder, so `pattern`
  // already holds the final name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Errors are swallowed so the destructor never throws; anything that cannot be removed is simply
  // left behind.
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because permissions follows them and could change a folder outside the
    // temporary one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::WriteFile(std::string_view relativePath,
                                            std::string_view bytes) const {
  const std::filesystem::path target = path_ / relativePath;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qm::test
