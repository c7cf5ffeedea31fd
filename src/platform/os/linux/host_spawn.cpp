/*
 * Starts a host program through posix_spawn. SpawnSettings holds the file actions and attributes
 * that decide what the child inherits. It also holds the caller's environment replacements, from
 * which Spawn builds the envp. Prepare must run before Spawn, and the first nonzero result from
 * either ends the attempt and is returned. The settings object lives only for the one
 * SpawnHostProgram call, and its destructor frees the actions and attributes.
 */
#include "platform/os/linux/host_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace qm::os {
namespace {

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int Prepare(const HostSpawnOptions& options) {
    environment_ = options.Environment;
    int result =
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Without a passed descriptor, every descriptor from 3 up is closed in the child. With one,
    // closing starts after kPassedDescriptor so the dup2 copy survives.
    int firstClosed = STDERR_FILENO + 1;
    if (result == 0 && options.PassedDescriptor >= 0) {
      // dup2 onto another number clears close-on-exec on the copy.
      result = posix_spawn_file_actions_adddup2(&actions_, options.PassedDescriptor,
                                                kPassedDescriptor);
      firstClosed = kPassedDescriptor + 1;
    }
    // File actions run in the order added, so this comes after the dup2. For example, with a
    // passed descriptor closing starts at 4; without one it starts at 3.
    if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
    if (result == 0 && options.WorkingFolder) {
      result = posix_spawn_file_actions_addchdir_np(&actions_, options.WorkingFolder->c_str());
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask unblocks every signal in the child. Resetting all signals to their default
    // means a signal we ignore is not ignored there.
    if (result == 0) result = posix_spawnattr_setsigmask(&attributes_, &none);
    if (result == 0) result = posix_spawnattr_setsigdefault(&attributes_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.NewSession) flags |= POSIX_SPAWN_SETSID;
    if (result == 0) result = posix_spawnattr_setflags(&attributes_, flags);
    return result;
  }

  // words is non-const because argv needs char* into its strings. Those pointers and the envp
  // pointers into environ and environment_ are only used until posix_spawn returns.
  int Spawn(pid_t* pid, const std::filesystem::path& program, std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (environment_.empty()) {
      return posix_spawn(pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    }
    std::vector<char*> envp;
    // Our variables come first, minus those an option replaces, and then the options' own, so each
    // name appears once when every replacement name is distinct.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!Replaced(*entry)) envp.push_back(*entry);
    }
    for (std::string& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return posix_spawn(pid, program.c_str(), &actions_, &attributes_, argv.data(), envp.data());
  }

 private:
  // One of ours that a variable of the options replaces.
  bool Replaced(std::string_view entry) const {
    // The name keeps its '=': "PATH=/bin" gives "PATH=", so "PATHX=1" does not replace it. An
    // entry without '=' gets an empty name, because npos + 1 wraps to 0, and only a replacement
    // without '=' matches that.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& replacement : environment_) {
      if (std::string_view(replacement).substr(0, replacement.find('=') + 1) == name) return true;
    }
    return false;
  }

  std::vector<std::string> environment_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

int SpawnHostProgram(const std::filesystem::path& program, std::vector<std::string> words,
                     const HostSpawnOptions& options, pid_t* pid) {
  SpawnSettings settings;
  const int result = settings.Prepare(options);
  // Spawn runs only when every Prepare step succeeded.
  return result != 0 ? result : settings.Spawn(pid, program, words);
}

}  // namespace qm::os
