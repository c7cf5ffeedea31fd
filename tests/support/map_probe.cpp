// A test program that holds files the way a running program does: it maps
// each --map file (and closes its descriptor, so only the mapping remains),
// keeps each --open file open, says "ready" on standard output and then
// sleeps until it is killed or its time is up, so that nothing is left
// behind when a test forgets it.
//
//   map_probe [--map FILE]... [--open FILE]... [--seconds N] [--ignore-term]
//             [--threads N]
//
// --ignore-term ignores SIGTERM, so only a forceful end stops it;
// --threads starts N more threads that sleep as long as the main one.
// Exit code 0; 2 on bad arguments or a file that cannot be opened.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "map_probe: %s\n", message.c_str());
  return 2;
}

bool ParseCount(const char* text, long& count) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0) return false;
  count = value;
  return true;
}

// Maps the whole file read-only; an empty file cannot be mapped, so it
// counts as a failure the test should hear about.
bool MapFile(const char* path, std::string& error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size == 0) {
    error = std::string("cannot map empty or unreadable file ") + path;
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  int mapError = errno;
  close(fd);
  if (view == MAP_FAILED) {
    error = std::string("cannot map ") + path + ": " + std::strerror(mapError);
    return false;
  }
  return true;
}

// Sleeps the given time, also when signals interrupt the sleep.
void SleepFor(long seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 60;
  long threads = 0;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--ignore-term") {
      signal(SIGTERM, SIG_IGN);
      continue;
    }
    if (i + 1 >= argc) return Fail("missing value after " + option);
    const char* value = argv[++i];
    if (option == "--map") {
      std::string error;
      if (!MapFile(value, error)) return Fail(error);
    } else if (option == "--open") {
      // Kept open on purpose until the program ends.
      if (open(value, O_RDONLY) < 0) {
        return Fail(std::string("cannot open ") + value + ": " + std::strerror(errno));
      }
    } else if (option == "--seconds") {
      if (!ParseCount(value, seconds)) return Fail(std::string("bad number of seconds: ") + value);
    } else if (option == "--threads") {
      if (!ParseCount(value, threads) || threads > 64) {
        return Fail(std::string("bad number of threads: ") + value);
      }
    } else {
      return Fail("unknown option " + option);
    }
  }

  std::vector<std::thread> sleepers;
  for (long i = 0; i < threads; ++i) sleepers.emplace_back(SleepFor, seconds);

  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  SleepFor(seconds);
  // Ends the sleeping threads with the process; returning would destroy
  // threads still running.
  std::_Exit(0);
}
