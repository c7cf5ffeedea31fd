#include "tools/qmwatch/stop_signals.h"

#include <utility>

namespace qm::qmwatch {

TStopSignals::TStopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

TStopSignals::~TStopSignals() {
  if (!thread_.joinable()) return;
  // Ends the wait of a thread still waiting; a signal that came is taken.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void TStopSignals::Start(std::function<void()> stop) {
  stop_ = std::move(stop);
  thread_ = std::thread([this] {
    int signal = 0;
    while (sigwait(&signals_, &signal) != 0) {
    }
    stop_();
  });
}

}  // namespace qm::qmwatch
