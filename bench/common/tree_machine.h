#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host/machine_root.h"

extern char** environ;

// The machine the walking benchmarks share: drive C: holding a generated
// tree of 200,000 entries under C:\Tree, removed at the end of the run, and
// `find` over the same tree as the baseline.
namespace qm::bench {

inline constexpr std::size_t kTreeEntries = 200000;
inline constexpr std::size_t kTreeFolders = kTreeEntries / 10;
inline constexpr std::size_t kTreeFolderLinks = 20;  // as Wine's links from a profile to $HOME

struct TreeMachine {
  std::filesystem::path root;
  std::filesystem::path tree;

  TreeMachine() {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/quellmark-bench-tree-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    root = folder;
    fs::create_directories(root / "dosdevices");
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
    tree = root / "drive_c" / "Tree";
    fs::create_directories(tree);
    Generate();
    os::SetMachineRoot(root);
  }
  ~TreeMachine() {
    os::ResetMachineRoot();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  TreeMachine(const TreeMachine&) = delete;
  TreeMachine& operator=(const TreeMachine&) = delete;

  // Each new folder goes below a folder chosen at random among those made so
  // far (a tree of logarithmic depth, a few wide folders near the top), and
  // the files are spread over all folders at random; names look like those
  // of a Windows installation: "<stem> <n>" for folders, "module<n><ext>"
  // for files.
  void Generate() {
    namespace fs = std::filesystem;
    std::mt19937 random(2005);
    const char* stems[] = {"Program Files", "Common", "system32", "Vendor", "Temp",
                           "Cache",         "Update", "Plugins",  "Data",   "Resources"};
    const char* extensions[] = {".dll", ".exe", ".ini", ".txt", ".dat", ".log", ".sys", ""};
    std::vector<fs::path> folders{tree};
    folders.reserve(kTreeFolders + 1);
    std::size_t made = 0;
    for (std::size_t i = 0; i < kTreeFolders - kTreeFolderLinks; ++i, ++made) {
      const fs::path& parent = folders[random() % folders.size()];
      fs::path folder = parent / (std::string(stems[random() % 10]) + " " + std::to_string(i));
      fs::create_directory(folder);
      folders.push_back(std::move(folder));
    }
    for (std::size_t i = 0; i < kTreeFolderLinks; ++i, ++made) {
      const fs::path& parent = folders[random() % folders.size()];
      fs::create_directory_symlink(tree, parent / ("Link to tree " + std::to_string(i)));
    }
    for (std::size_t i = 0; made < kTreeEntries; ++i, ++made) {
      const fs::path file = folders[random() % folders.size()] /
                            ("module" + std::to_string(i) + extensions[random() % 8]);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot create " + file.string());
      ::close(fd);
    }
  }
};

// find run directly (no shell), its output thrown away.
inline bool RunFind(const std::filesystem::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "/usr/bin/find";
  std::string argument = folder.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qm::bench
