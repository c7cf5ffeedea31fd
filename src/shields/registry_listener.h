#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/ui_dispatcher.h"
#include "platform/os/event.h"
#include "platform/os/registry_key.h"

// The registry listener: a thread that waits for any change below
// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (in this process or another: a
// program writing the hive files, Wine saving a running prefix) and then
// asks the enabled shields whether their values changed. What it finds it
// hands to the window thread through the dispatcher (RunAndWait) and waits
// until the program has dealt with it.
//
// The program creates it after SetupShields, starts it, and stops it when
// it closes:
//
//   TRegListenerThread listener(shields, {
//       .Ready = [&] { return windowsCreated.load(); },
//       .StartPageText = [&] { return startPageEdit->text(); },
//       .Report = [&](const TShieldReport& report) {
//         const TReportReaction reaction = ReactToReport(shields, alerts, report);
//         ...  // message 1: put report.StartPage into the start-page edit box;
//              // reaction.TrayMessage: show the tray notification
//       }});
//   listener.Start();
//   ...
//   listener.Stop();  // on the window thread, when the main window closes
namespace qm::shields {

class TShieldList;

// The listener's messages to the window thread.
enum TListenerMessage : int {
  kStartPageDiffers = 1,  // the start page in the registry differs from the one shown
  kValueAppeared = 2,     // a guarded value appeared that did not exist before
  kValueChanged = 3,      // a guarded value changed
};

struct TShieldReport {
  int Message = 0;
  int Index = -1;         // the shield's position in the list (messages 2 and 3)
  std::string StartPage;  // the start page in the registry (message 1)
};

class TRegListenerThread {
 public:
  // What the program gives the listener.
  struct THost {
    // Whether the windows the reports go to exist yet; asked on the listener
    // thread before each check. Empty: always.
    std::function<bool()> Ready;
    // The start page the program shows; run on the window thread. Empty:
    // the start page is not compared.
    std::function<std::string()> StartPageText;
    // Run on the window thread for every report; the listener waits for it.
    std::function<void(const TShieldReport&)> Report;
  };

  TRegListenerThread(TShieldList& shields, THost host,
                     core::UiDispatcher& dispatcher = core::CurrentUiDispatcher());
  // Stops the thread (see Stop).
  ~TRegListenerThread();
  TRegListenerThread(const TRegListenerThread&) = delete;
  TRegListenerThread& operator=(const TRegListenerThread&) = delete;

  // Starts watching at once: a change made after Start returns is seen.
  void Start();
  // Ends the wait, as a registry change would.
  void Wake();
  void SetStop(bool stop);
  // The terminate request; the thread ends once both it and the stop flag are set.
  void Terminate();
  // SetStop(true), Wake, Terminate, then waits for the thread, which ends
  // within one wait cycle; what it hands to the window thread meanwhile is
  // run. Call it on the window thread.
  void Stop();

  // How many checks have run; tests wait for it to grow.
  std::uint64_t Checks() const { return checks_.load(); }

 private:
  void Execute(os::RegKeyCloser userWatch, os::RegKeyCloser machineWatch);
  void CheckChanges();
  void Send(const TShieldReport& report);

  TShieldList& shields_;
  THost host_;
  core::UiDispatcher& dispatcher_;
  os::Event userEvent_;     // a change below HKEY_CURRENT_USER, and Wake
  os::Event machineEvent_;  // a change below HKEY_LOCAL_MACHINE
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> checks_{0};
  std::thread thread_;
};

}  // namespace qm::shields
