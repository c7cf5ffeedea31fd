#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os/registry_key.h"

// A shield guards one registry value (a string or a 32-bit integer) that
// spyware likes to change, above all Internet Explorer's start page. It
// remembers the value the user approved (its default), may know a
// recommended value, and tells whether the value changed since it was last
// looked at.
//
// Shields are shared by the registry listener and the window thread: take
// the lock of the list that holds them (TShieldList::Lock) around every use.
namespace qm::shields {

// A guarded value could not be written or deleted; the message names the
// value and the system's reason.
class TShieldWriteError : public std::runtime_error {
 public:
  TShieldWriteError(std::string_view valueName, std::uint32_t error);
  std::uint32_t Error;
};

enum TShieldKind : std::int32_t { kStringShield = 0, kIntegerShield = 1 };

class TShield {
 public:
  virtual ~TShield() = default;

  std::string Description;  // shown in the alert
  std::int32_t Id = 0;      // the number the shields file gives
  std::int32_t Kind = kStringShield;
  bool Enabled = true;  // takes part in monitoring

  void SetEnabled(bool enabled) { Enabled = enabled; }

 protected:
  TShield() = default;
  TShield(const TShield&) = delete;
  TShield& operator=(const TShield&) = delete;
};

// A guarded value, named by its full key path ("HKEY_CURRENT_USER\...") and
// value name (empty: the key's default value).
class TRegisterValueShield : public TShield {
 public:
  std::string KeyPath;
  std::string ValueName;
  bool HasDefault = false;      // the shields file gave a default value
  bool Existed = false;         // the value existed when the shield was made
  bool SelfWritten = false;     // the program wrote the value last
  bool HasRecommended = false;  // a recommended value is known
  bool ExpectChange = false;    // the next change is the program's own

  // Writes the default value back (when the key exists), then takes it as
  // the last value seen. A failed write throws TShieldWriteError.
  virtual void Restore() = 0;
  // Accepts the value taken by TakeNewValue as the new default.
  virtual void KeepNew() = 0;
  // Makes the recommended value the default and writes it.
  virtual void SetRecommended() = 0;
  // Whether the value differs from the one seen last time; false when it
  // does not exist. Remembers what it read.
  virtual bool HasChanged() = 0;
  virtual bool DiffersFromDefault() = 0;
  virtual bool DiffersFromRecommended() = 0;
  virtual std::string CurrentText() = 0;
  virtual std::string DefaultText() const = 0;
  virtual std::string RecommendedText() const = 0;
  // Remembers the current value, the one an alert shows and Keep New takes.
  virtual void TakeNewValue() = 0;
  // The shield as one line of the shields file, fields joined by `separator`.
  virtual std::string ToLine(std::string_view separator) const = 0;

  // The value exists: its key opens and holds the name.
  bool ValueExists() const;
  // Deletes the value when its key opens. A failure other than a missing
  // value throws TShieldWriteError.
  void DeleteValue() const;

  void SetSelfWritten(bool value) { SelfWritten = value; }
  void SetExpectChange(bool value) { ExpectChange = value; }
  void SetExisted(bool value) { Existed = value; }

 protected:
  TRegisterValueShield(std::int32_t id, std::string keyPath, std::string valueName,
                       std::string description, bool hasDefault, bool hasRecommended);

  // The shield's key opened for full access, not created; empty when it
  // cannot be opened.
  os::RegKeyCloser OpenKey() const;
};

}  // namespace qm::shields
