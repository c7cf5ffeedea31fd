#pragma once

#include <string>

// Starting with Windows: the value "Quellmark" of the machine's Run key
// (HKLM\Software\Microsoft\Windows\CurrentVersion\Run) starts the program
// hidden ("/h") at every logon.
namespace qm::app {

bool LogonRunExists();

// Writes the program file's path + " /h", or deletes the value when it
// exists. Empty on success, else why it failed.
std::string ApplyLogonRun(bool on);

}  // namespace qm::app
