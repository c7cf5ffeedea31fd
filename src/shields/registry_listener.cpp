#include "shields/registry_listener.h"

#include <exception>
#include <utility>

#include "platform/base/log_sink.h"
#include "platform/os/registry.h"
#include "platform/os/win32_errors.h"
#include "shields/registry_values.h"
#include "shields/shield_list.h"

namespace qm::shields {
namespace {

constexpr std::uint32_t kWatchedChanges = os::REG_NOTIFY_CHANGE_NAME |
                                          os::REG_NOTIFY_CHANGE_ATTRIBUTES |
                                          os::REG_NOTIFY_CHANGE_LAST_SET;
constexpr char kInternetExplorerMain[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";

// A one-shot watch of a whole root, on a key handle of its own: closing the
// handle ends the watch, so watches never pile up and none outlives its event.
os::RegKeyCloser WatchRoot(os::HKEY root, os::Event& event) {
  os::HKEY key = 0;
  if (os::RegOpenKeyExA(root, "", os::KEY_NOTIFY, &key) != os::ERROR_SUCCESS) return {};
  os::RegKeyCloser watched(key);
  os::RegNotifyChangeKeyValue(key, true, kWatchedChanges, &event, true);
  return watched;
}

// The start page as the registry holds it; false when it is missing or not
// a string.
bool ReadStartPage(std::string& text) {
  os::HKEY key = 0;
  if (os::RegOpenKeyExA(os::HKEY_CURRENT_USER, kInternetExplorerMain, os::KEY_READ, &key) !=
      os::ERROR_SUCCESS) {
    return false;
  }
  const os::RegKeyCloser opened(key);
  return ReadRawString(key, "Start Page", text);
}

}  // namespace

TRegListenerThread::TRegListenerThread(TShieldList& shields, THost host,
                                       core::UiDispatcher& dispatcher)
    : shields_(shields), host_(std::move(host)), dispatcher_(dispatcher) {}

TRegListenerThread::~TRegListenerThread() {
  Stop();
}

void TRegListenerThread::Start() {
  if (thread_.joinable()) return;
  stopRequested_ = false;
  terminated_ = false;
  finished_ = false;
  thread_ = std::thread([this, userWatch = WatchRoot(os::HKEY_CURRENT_USER, userEvent_),
                         machineWatch = WatchRoot(os::HKEY_LOCAL_MACHINE, machineEvent_)]() mutable {
    Execute(std::move(userWatch), std::move(machineWatch));
  });
}

void TRegListenerThread::Wake() {
  userEvent_.Set();
}

void TRegListenerThread::SetStop(bool stop) {
  stopRequested_ = stop;
}

void TRegListenerThread::Terminate() {
  terminated_ = true;
}

void TRegListenerThread::Stop() {
  if (!thread_.joinable()) return;
  SetStop(true);
  Wake();
  Terminate();
  // The thread may be waiting for the window thread, which is this one.
  dispatcher_.ProcessUntil([this] { return finished_.load(); });
  thread_.join();
}

void TRegListenerThread::Execute(os::RegKeyCloser userWatch, os::RegKeyCloser machineWatch) {
  while (!(terminated_ && stopRequested_)) {
    os::WaitForAnyEvent({&userEvent_, &machineEvent_}, os::INFINITE);
    userEvent_.Reset();
    machineEvent_.Reset();
    if (stopRequested_) break;
    // Renewed before looking, so that a change made while the shields are
    // asked wakes the next pass instead of going unseen.
    userWatch = WatchRoot(os::HKEY_CURRENT_USER, userEvent_);
    machineWatch = WatchRoot(os::HKEY_LOCAL_MACHINE, machineEvent_);
    CheckChanges();
  }
  userWatch.Reset();
  machineWatch.Reset();
  finished_ = true;
  dispatcher_.Wake();
}

void TRegListenerThread::Send(const TShieldReport& report) {
  if (!host_.Report) return;
  try {
    dispatcher_.RunAndWait([&] { host_.Report(report); });
  } catch (const std::exception& error) {
    WriteLog(std::string("TRegListenerThread.CheckChanges - Exception:") + error.what());
  }
}

void TRegListenerThread::CheckChanges() {
  if (terminated_ || (host_.Ready && !host_.Ready())) return;

  std::string startPage;
  if (host_.StartPageText && ReadStartPage(startPage)) {
    try {
      dispatcher_.RunAndWait([&] {
        if (host_.StartPageText() != startPage && host_.Report)
          host_.Report({kStartPageDiffers, -1, startPage});
      });
    } catch (const std::exception& error) {
      WriteLog(std::string("TRegListenerThread.CheckChanges - Exception:") + error.what());
    }
  }

  const int count = shields_.Count();
  for (int i = 0; i < count && !stopRequested_; ++i) {
    int message = 0;
    {
      // Never held while the window thread is waited for.
      const auto lock = shields_.Lock();
      TRegisterValueShield* shield = shields_.Items(i);
      if (shield == nullptr || !shield->Enabled) continue;
      if (shield->ExpectChange) {
        // The program's own write: only take the new value as seen.
        shield->SetExpectChange(false);
        shield->SetExisted(true);
        shield->HasChanged();
      } else if (shield->SelfWritten) {
        shield->SetSelfWritten(false);
        if (shield->HasChanged()) message = kValueChanged;
      } else if (!shield->Existed && shield->ValueExists()) {
        message = kValueAppeared;
      } else if (shield->HasChanged()) {
        message = kValueChanged;
      }
    }
    if (message != 0) Send({message, i, {}});
  }
  ++checks_;
}

}  // namespace qm::shields
