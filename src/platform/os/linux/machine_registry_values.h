#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/registry.h"

// Whole values as 16-bit text, for the lists and settings the OS layer itself
// keeps or reads in the machine's registry. Each call answers the Win32 error.
namespace qm::os {

// The text of a REG_SZ or REG_EXPAND_SZ value of an open key, up to its first
// zero; an expandable string is expanded. ERROR_FILE_NOT_FOUND when missing,
// ERROR_INVALID_DATA for a value of another type.
std::uint32_t ReadStringValue(HKEY key, std::u16string_view name, std::u16string& text);

// The value's data as UTF-16 code units, whatever its type (an odd last byte
// is left out). ERROR_FILE_NOT_FOUND when the key or the value is missing.
std::uint32_t ReadMachineValueUnits(std::u16string_view keyPath, std::u16string_view name,
                                    std::u16string& units);

// Sets a REG_MULTI_SZ value to `units` (terminators included), creating the
// key when missing.
std::uint32_t WriteMachineMultiString(std::u16string_view keyPath, std::u16string_view name,
                                      std::u16string_view units);

// Deletes the value; a missing key or value counts as deleted.
std::uint32_t DeleteMachineValue(std::u16string_view keyPath, std::u16string_view name);

}  // namespace qm::os
