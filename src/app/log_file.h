#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The program's log: one text file that grows across runs. Each run that
// writes to it starts with a header describing the installation, then one
// time-stamped entry per message. The file is opened and closed for every
// entry, so other programs can read it while the program runs; one lock
// serialises whole entries across threads.
namespace qm::app {

// Why the log file could not be opened the last time.
struct LogError {
  std::uint32_t Code = 0;
  std::string Text;
};

// Windows path (8-bit) of the log file; empty means the default name, which
// the first entry fills in.
std::string LogFileName();
void SetLogFileName(std::string_view name);
bool LogEnabled();
void SetLogEnabled(bool enabled);
// True once this run has written (or tried to write) an entry.
bool LogHeaderWritten();
LogError LastLogError();

// The long-name form of the program file's folder + "Quellmark 2 Log File.txt".
std::string DefaultLogFileName();

// The header's lines that describe the installation, without line ends:
// version and build, the definitions' date (only while a database with
// definitions is loaded), system, default browser, browser versions, user.
std::vector<std::string> LogHeaderDescriptionLines();

// Appends one entry ("= mm/dd/yyyy hh:mm:ss " + message + CR LF), and the
// header first when this run has not written one or the file is empty.
// The message is written unchanged, line breaks included. Never throws;
// a file that cannot be opened loses the entry and sets LastLogError.
void WriteLog(std::string_view message);

// Reads the settings SaveLog and LogFilename and makes this log the sink of
// every subsystem's log lines.
void InitializeLog();

// Tests: the state of a program that has not logged yet, with no sink.
void ResetLogForTests();

}  // namespace qm::app
