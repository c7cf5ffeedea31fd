/*
 * Implements shield behaviour once for both value types. A traits struct supplies the
 * type-specific registry read, registry write and text forms. Each shield tracks several values:
 * the approved value (DefaultValue), the value read when it was built, the last value seen, the
 * value an alert shows and the recommended one. Checks read the registry fresh each time, compare
 * against these values, and Restore, KeepNew and SetRecommended move the approved value around.
 * The two template instantiations are built here and declared extern in the header.
 */
#include "shields/value_shields.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/os/win32_errors.h"
#include "platform/registry_value_reader.h"
#include "shields/registry_values.h"
#include "shields/shield_line.h"

namespace qm::shields {
namespace {

// How each kind of value is read, written and shown.
template <typename T>
struct TValueTraits;

template <>
struct TValueTraits<std::string> {
  static std::string Read(os::HKEY key, const std::string& name) {
    std::string text;
    // The raw, unexpanded text is read.
    ReadRawString(key, name, text);
    return text;
  }

  // As REG_SZ, unless the value is an expandable string now: writing the
  // approved text back must not change what it means.
  static std::uint32_t Write(os::HKEY key, const std::string& name, const std::string& value) {
    std::uint32_t type = 0;
    // The value is queried only for its type. A missing value, or one of any type other than
    // REG_EXPAND_SZ, is written as REG_SZ.
    if (os::RegQueryValueExA(key, name, &type, nullptr, nullptr) != os::ERROR_SUCCESS ||
        type != os::REG_EXPAND_SZ) {
      type = os::REG_SZ;
    }
    // The size counts the terminating NUL, so "abc" is written as 4 bytes.
    return os::RegSetValueExA(key, name, type, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                              static_cast<std::uint32_t>(value.size() + 1));
  }

  static std::string Text(const std::string& value) { return value; }
  static std::string LineText(const std::string& value) { return value; }
};

template <>
struct TValueTraits<std::int32_t> {
  static std::int32_t Read(os::HKEY key, const std::string& name) {
    std::uint32_t number = 0;
    platform::ReadRegDword(key, name, number);
    // The bits are kept as they are, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(number);
  }

  static std::uint32_t Write(os::HKEY key, const std::string& name, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Little-endian byte order: 30 is written as 1E 00 00 00, and -1 as FF FF FF FF.
    const std::array<std::uint8_t, 4> data{
        static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    return os::RegSetValueExA(key, name, os::REG_DWORD, data.data(), 4);
  }

  static std::string Text(std::int32_t value) { return IntegerValueText(value); }
  // Plain decimal, the form ParseShieldNumber reads back from the file.
  static std::string LineText(std::int32_t value) { return std::to_string(value); }
};

}  // namespace

std::string IntegerValueText(std::int32_t value) {
  // The value is shown both as unsigned hex and as signed decimal: -1 gives "0xFFFFFFFF (-1)" and
  // 30 gives "0x0000001E (30)".
  return fmt::format("0x{:08X} ({})", static_cast<std::uint32_t>(value), value);
}

template <typename T>
TTypedValueShield<T>::TTypedValueShield(std::int32_t kind, std::int32_t id, std::string keyPath,
                                        std::string valueName, T defaultValue,
                                        T recommendedValue, std::string description,
                                        bool hasDefault, bool hasRecommended)
    : TRegisterValueShield(id, std::move(keyPath), std::move(valueName), std::move(description),
                           hasDefault, hasRecommended) {
  // Kind is set here because the base constructor does not take it.
  Kind = kind;
  // A missing value gives Existed false and an initial value of the empty text or 0. Without a
  // given default, that value becomes the approved one.
  Existed = ReadCurrent(InitialValue);
  LastValue = InitialValue;
  DefaultValue = hasDefault ? std::move(defaultValue) : InitialValue;
  RecommendedValue = std::move(recommendedValue);
}

template <typename T>
bool TTypedValueShield<T>::ReadCurrent(T& value) const {
  // Reset first, so every failure path leaves the empty text or 0.
  value = T{};
  const os::RegKeyCloser key = OpenKey();
  if (!key.IsOpen() ||
      os::RegQueryValueExA(key.Get(), ValueName, nullptr, nullptr, nullptr) != os::ERROR_SUCCESS) {
    return false;
  }
  value = TValueTraits<T>::Read(key.Get(), ValueName);
  return true;
}

template <typename T>
T TTypedValueShield<T>::Current() const {
  T value;
  ReadCurrent(value);
  return value;
}

template <typename T>
void TTypedValueShield<T>::Restore() {
  if (const os::RegKeyCloser key = OpenKey(); key.IsOpen()) {
    // If the key cannot be opened, nothing is written or thrown, yet LastValue below still takes
    // the approved value.
    const std::uint32_t status = TValueTraits<T>::Write(key.Get(), ValueName, DefaultValue);
    // A failed write throws before SelfWritten and LastValue change.
    if (status != os::ERROR_SUCCESS) throw TShieldWriteError(ValueName, status);
    // Marks the write as the program's own, for code that checks this flag.
    SelfWritten = true;
  }
  LastValue = DefaultValue;
}

template <typename T>
void TTypedValueShield<T>::KeepNew() {
  // The value captured by TakeNewValue becomes approved, so the next HasChanged sees no change.
  DefaultValue = NewValue;
  LastValue = DefaultValue;
}

template <typename T>
void TTypedValueShield<T>::SetRecommended() {
  // The approved value is replaced before Restore writes it, so it stays the recommended one even
  // if the write throws.
  DefaultValue = RecommendedValue;
  LastValue = DefaultValue;
  Restore();
}

template <typename T>
bool TTypedValueShield<T>::HasChanged() {
  T current;
  // A missing value counts as unchanged and leaves LastValue as it was, so a value that reappears
  // is compared with what was seen before it vanished.
  if (!ReadCurrent(current)) return false;
  const bool changed = current != LastValue;
  // Each call takes the new value as its baseline, so one change is reported only once.
  LastValue = std::move(current);
  return changed;
}

template <typename T>
bool TTypedValueShield<T>::DiffersFromDefault() {
  T current;
  // A missing value never counts as different.
  return ReadCurrent(current) && current != DefaultValue;
}

template <typename T>
bool TTypedValueShield<T>::DiffersFromRecommended() {
  T current;
  // Without a recommended value from the file, this is false whatever the registry holds.
  return ReadCurrent(current) && HasRecommended && current != RecommendedValue;
}

template <typename T>
std::string TTypedValueShield<T>::CurrentText() {
  return TValueTraits<T>::Text(Current());
}

template <typename T>
std::string TTypedValueShield<T>::DefaultText() const {
  return TValueTraits<T>::Text(DefaultValue);
}

template <typename T>
std::string TTypedValueShield<T>::RecommendedText() const {
  return TValueTraits<T>::Text(RecommendedValue);
}

template <typename T>
void TTypedValueShield<T>::TakeNewValue() {
  // Fixes the value an alert shows, since the registry can change again before the user answers.
  NewValue = Current();
}

template <typename T>
std::string TTypedValueShield<T>::ToLine(std::string_view separator) const {
  TShieldLine line;
  line.Id = Id;
  line.Kind = Kind;
  line.KeyPath = KeyPath;
  line.ValueName = ValueName;
  // A default is always written. For a shield loaded without one, this saves the value read at
  // start as its default from then on.
  line.Default = TValueTraits<T>::LineText(DefaultValue);
  // Left unset, this field is written as "N/A" and reloads with the flag false.
  if (HasRecommended) line.Recommended = TValueTraits<T>::LineText(RecommendedValue);
  line.Description = Description;
  return FormatShieldLine(line, separator);
}

template class TTypedValueShield<std::string>;
template class TTypedValueShield<std::int32_t>;

TRegisterStringValueShield::TRegisterStringValueShield(std::int32_t id, std::string keyPath,
                                                       std::string valueName,
                                                       std::string defaultValue,
                                                       std::string recommendedValue,
                                                       std::string description, bool hasDefault,
                                                       bool hasRecommended)
    : TTypedValueShield<std::string>(kStringShield, id, std::move(keyPath), std::move(valueName),
                                     std::move(defaultValue), std::move(recommendedValue),
                                     std::move(description), hasDefault, hasRecommended) {}

TRegisterIntegerValueShield::TRegisterIntegerValueShield(std::int32_t id, std::string keyPath,
                                                         std::string valueName,
                                                         std::int32_t defaultValue,
                                                         std::int32_t recommendedValue,
                                                         std::string description,
                                                         bool hasDefault, bool hasRecommended)
    : TTypedValueShield<std::int32_t>(kIntegerShield, id, std::move(keyPath),
                                      std::move(valueName), defaultValue, recommendedValue,
                                      std::move(description), hasDefault, hasRecommended) {}

}  // namespace qm::shields
