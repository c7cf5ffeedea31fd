#include "platform/base/log_sink.h"

#include <memory>
#include <mutex>

namespace qm {
namespace {

std::mutex sinkMutex;
std::shared_ptr<const LogSink> currentSink;

}  // namespace

void SetLogSink(LogSink sink) {
  auto replacement = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  const std::lock_guard lock(sinkMutex);
  currentSink = std::move(replacement);
}

void WriteLog(std::string_view message) {
  std::shared_ptr<const LogSink> sink;
  {
    const std::lock_guard lock(sinkMutex);
    sink = currentSink;
  }
  if (!sink) return;
  try {
    (*sink)(message);
  } catch (...) {
    // A log that fails must never take the caller down with it.
  }
}

}  // namespace qm
