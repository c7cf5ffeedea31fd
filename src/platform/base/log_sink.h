#pragma once

#include <functional>
#include <string_view>

// Every subsystem writes its log lines through WriteLog. The program's log
// file installs itself as the sink at start-up; until a sink is installed
// (and in tools that keep no log) lines go nowhere.
namespace qm {

using LogSink = std::function<void(std::string_view message)>;

// Replaces the sink; an empty function removes it.
void SetLogSink(LogSink sink);

// Hands one entry to the sink. Never throws.
void WriteLog(std::string_view message);

}  // namespace qm
