#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shields/shield.h"

// The shields of the program, in the order of the shields file, with the
// file they came from (a Windows path).
//
// The registry listener and the window thread share the list: hold Lock()
// around every use of a shield (its operations and flags). The list's own
// operations take it themselves. The lock is recursive, so a caller that
// holds it may call them; the listener never holds it while it waits for
// the window thread.
namespace qm::shields {

class TShieldList {
 public:
  TShieldList() = default;
  // Loads the file; any failure leaves the list empty and FileName empty.
  explicit TShieldList(std::string_view fileName);
  TShieldList(const TShieldList&) = delete;
  TShieldList& operator=(const TShieldList&) = delete;

  // Reads and deciphers the whole file, then replaces the shields by those
  // of its lines. Throws TShieldsFileError when it cannot be read (the list
  // is then unchanged).
  void LoadFromFile(std::string_view fileName);
  // Appends the shield of one line; a garbled line is dropped (false).
  bool ParseLine(std::string_view line);
  // Writes the shields, one line each, when there is at least one: to a new
  // file that replaces the old one, so a failure leaves the old file. False
  // when writing failed (the failure is logged).
  bool SaveToFile(std::string_view fileName) const;
  // SaveToFile(FileName) when the list was loaded from a file.
  bool Save() const;

  int Count() const;
  // The shield at `index`, or null outside 0..Count-1.
  TRegisterValueShield* Items(int index) const;
  // Appends a shield (nothing for none).
  void Add(std::unique_ptr<TRegisterValueShield> shield);
  // The first shield of that key path and value name (compared exactly), or null.
  TRegisterValueShield* Find(std::string_view keyPath, std::string_view valueName) const;
  // The shield's position, or -1.
  int IndexOf(const TShield* shield) const;
  // The file the list was loaded from; empty when loading failed.
  std::string FileName() const;

  std::unique_lock<std::recursive_mutex> Lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

 private:
  std::vector<std::unique_ptr<TRegisterValueShield>> List;
  std::string FileName_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace qm::shields
