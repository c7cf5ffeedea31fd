/*
 * Keeps one process-wide configuration (product, server, event poster) behind a mutex and runs
 * each update step against a copy of it. Each public call takes that copy through Current, so the
 * lock is not held while the server is asked or events are delivered, and a server or poster set
 * meanwhile only affects later calls. Results come back as 1 or 0, and events go through Report,
 * which hands delivery to the poster or, without one, runs it inside the call.
 */
#include "platform/update/update_library.h"

#include <mutex>
#include <utility>

namespace qm::update {
namespace {

struct LibraryState {
  std::mutex Lock;
  std::optional<UpdateProductInfo> Product;
  UpdateServer* Server = nullptr;
  EventPoster Poster;
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

struct Configuration {
  UpdateProductInfo Product;
  UpdateServer* Server = nullptr;
  EventPoster Poster;
};

Configuration Current() {
  LibraryState& library = Library();
  const std::lock_guard lock(library.Lock);
  // Before RegisterProduct the server gets a default UpdateProductInfo (Size 24, Number 27000,
  // empty texts).
  return {library.Product.value_or(UpdateProductInfo{}), library.Server, library.Poster};
}

// Reports the event to the state's handler on the program's window thread.
// The state must still exist then: the program's states live for its run.
void Report(const Configuration& configuration, UpdateState& state, std::int32_t event) {
  // The state is captured by reference, so a posted delivery reads the handler as it is at
  // delivery time; the handler's result is ignored.
  auto deliver = [&state, event] {
    if (state.Handler) state.Handler(state, event);
  };
  if (configuration.Poster) {
    configuration.Poster(deliver);
  } else {
    deliver();
  }
}

// Whether a newer version exists, noted in the state; nothing when no
// server answers.
std::optional<bool> AskServer(const Configuration& configuration, UpdateState& state) {
  if (configuration.Server == nullptr) return std::nullopt;
  const std::optional<bool> newer = configuration.Server->NewerVersionExists(configuration.Product);
  // When the server gives no answer, NewerVersion keeps its earlier value.
  if (newer) state.NewerVersion = *newer ? 1 : 0;
  return newer;
}

}  // namespace

std::int32_t RegisterProduct(const UpdateProductInfo& info) {
  LibraryState& library = Library();
  const std::lock_guard lock(library.Lock);
  library.Product = info;
  return 1;
}

std::int32_t InitState(UpdateState& state) {
  state = UpdateState{};
  return 1;
}

std::int32_t CheckForUpdate(UpdateState& state) {
  return AskServer(Current(), state) ? 1 : 0;
}

std::int32_t StartAutoCheck(UpdateState& state) {
  const Configuration configuration = Current();
  const std::optional<bool> newer = AskServer(configuration, state);
  // Only a definite "newer" is reported; "not newer" sets NewerVersion to 0 silently. The result 1
  // means the server answered, whatever it said.
  if (newer == true) Report(configuration, state, kEventNewerVersion);
  return newer ? 1 : 0;
}

std::int32_t StartDownload(UpdateState& state) {
  const Configuration configuration = Current();
  const bool downloaded =
      configuration.Server != nullptr && configuration.Server->Download(configuration.Product);
  // With no server configured this still reports kEventDownloadFailed.
  Report(configuration, state, downloaded ? kEventDownloaded : kEventDownloadFailed);
  return downloaded ? 1 : 0;
}

std::int32_t RunUpdate(UpdateState&) {
  const Configuration configuration = Current();
  if (configuration.Server == nullptr) return 0;
  return configuration.Server->Run(configuration.Product) ? 1 : 0;
}

void SetUpdateServer(UpdateServer* server) {
  LibraryState& library = Library();
  const std::lock_guard lock(library.Lock);
  library.Server = server;
}

void SetEventPoster(EventPoster poster) {
  LibraryState& library = Library();
  const std::lock_guard lock(library.Lock);
  library.Poster = std::move(poster);
}

void ResetUpdateLibraryForTests() {
  LibraryState& library = Library();
  const std::lock_guard lock(library.Lock);
  library.Product.reset();
  library.Server = nullptr;
  library.Poster = nullptr;
}

}  // namespace qm::update
