#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// The automatic update library: checks for, downloads and runs a new version
// of the program. The program hands it two records and reacts to the events
// it reports through the state's handler. The library talks to an update
// server only when one is configured; without one every check answers that
// the server could not be reached and nothing is ever reported.
namespace qm::update {

// The product, constant for the whole run (handed over once at start).
struct UpdateProductInfo {
  std::uint32_t Size = 24;
  const char* ProductCode = "";  // "QMK2"
  const char* RegistryKey = "";  // below HKEY_LOCAL_MACHINE
  const char* UpdateUrl = "";
  const char* ProductTitle = "";
  std::uint32_t Number = 27000;
};

// Events reported to the handler (always on the program's window thread).
inline constexpr std::int32_t kEventNewerVersion = 2;
inline constexpr std::int32_t kEventDownloaded = 4;
inline constexpr std::int32_t kEventDownloadFailed = 5;

struct UpdateState;
// The program's handler: the state it was set in and the event code.
using UpdateEventHandler = std::function<std::int32_t(UpdateState& state, std::int32_t event)>;

// One conversation with the library; the program owns it. InitState clears
// it; the program then sets the handler and the interactive flag.
struct UpdateState {
  UpdateEventHandler Handler;
  std::int32_t Interactive = 0;   // -1 once initialised; 0 = download silently
  std::int32_t NewerVersion = 0;  // non-zero after CheckForUpdate found one
};

// Registers the product (result: non-zero once registered).
std::int32_t RegisterProduct(const UpdateProductInfo& info);
// Clears the state.
std::int32_t InitState(UpdateState& state);
// Asks the server now: 0 = no answer from it; otherwise NewerVersion is set.
std::int32_t CheckForUpdate(UpdateState& state);
// Starts the automatic check; a newer version is reported to the handler
// later (event 2).
std::int32_t StartAutoCheck(UpdateState& state);
// Starts the download; its end is reported to the handler (event 4 or 5).
std::int32_t StartDownload(UpdateState& state);
// Runs the downloaded update: non-zero means the program must end at once.
std::int32_t RunUpdate(UpdateState& state);

// ---- Configuration ---------------------------------------------------------

// What the library asks of an update server.
class UpdateServer {
 public:
  virtual ~UpdateServer() = default;
  // Whether a newer version than the product's exists; nothing when the
  // server cannot be reached.
  virtual std::optional<bool> NewerVersionExists(const UpdateProductInfo& product) = 0;
  // Fetches the newer version; false when that failed.
  virtual bool Download(const UpdateProductInfo& product) = 0;
  // Starts the downloaded update; true when the program must now end.
  virtual bool Run(const UpdateProductInfo& product) = 0;
};

// The server the library uses (nothing: none configured). The caller keeps
// it alive while it is set.
void SetUpdateServer(UpdateServer* server);

// How the library hands an event to the program's window thread; by default
// the event is delivered at once, inside the call that caused it.
using EventPoster = std::function<void(std::function<void()> deliver)>;
void SetEventPoster(EventPoster poster);

// Tests: no product, no server, events delivered at once.
void ResetUpdateLibraryForTests();

}  // namespace qm::update
