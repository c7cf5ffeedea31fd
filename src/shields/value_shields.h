#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shields/shield.h"

// The two kinds of guarded values. Both behave alike; they differ only in
// how a value is read, written and shown, so the behaviour is written once.
namespace qm::shields {

// A guarded value of type T (std::string or std::int32_t).
template <typename T>
class TTypedValueShield : public TRegisterValueShield {
 public:
  T DefaultValue{};      // the approved value
  T InitialValue{};      // the value read when the shield was made
  T LastValue{};         // the value seen at the last check
  T NewValue{};          // the value an alert shows (TakeNewValue)
  T RecommendedValue{};

  void Restore() override;
  void KeepNew() override;
  void SetRecommended() override;
  bool HasChanged() override;
  bool DiffersFromDefault() override;
  bool DiffersFromRecommended() override;
  std::string CurrentText() override;
  std::string DefaultText() const override;
  std::string RecommendedText() const override;
  void TakeNewValue() override;
  std::string ToLine(std::string_view separator) const override;

 protected:
  // Reads the current value once: Existed, and without a given default the
  // default too, start from it.
  TTypedValueShield(std::int32_t kind, std::int32_t id, std::string keyPath,
                    std::string valueName, T defaultValue, T recommendedValue,
                    std::string description, bool hasDefault, bool hasRecommended);

  // The current value, and whether it exists. A value of another type reads
  // as the empty text or 0, as does a missing one.
  bool ReadCurrent(T& value) const;
  T Current() const;
};

// REG_SZ and REG_EXPAND_SZ values, read raw (unexpanded).
class TRegisterStringValueShield : public TTypedValueShield<std::string> {
 public:
  TRegisterStringValueShield(std::int32_t id, std::string keyPath, std::string valueName,
                             std::string defaultValue, std::string recommendedValue,
                             std::string description, bool hasDefault, bool hasRecommended);

  // Replaces the default value and nothing else.
  void SetDefaultValue(std::string value) { DefaultValue = std::move(value); }
};

// REG_DWORD values, shown as "0x0000001E (30)".
class TRegisterIntegerValueShield : public TTypedValueShield<std::int32_t> {
 public:
  TRegisterIntegerValueShield(std::int32_t id, std::string keyPath, std::string valueName,
                              std::int32_t defaultValue, std::int32_t recommendedValue,
                              std::string description, bool hasDefault, bool hasRecommended);
};

// "0x" + eight upper-case hexadecimal digits + " (" + signed decimal + ")".
std::string IntegerValueText(std::int32_t value);

extern template class TTypedValueShield<std::string>;
extern template class TTypedValueShield<std::int32_t>;

}  // namespace qm::shields
