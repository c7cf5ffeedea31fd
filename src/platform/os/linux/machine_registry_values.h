#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Whole values of keys below HKEY_LOCAL_MACHINE as 16-bit text, for the
// lists the OS layer itself keeps in the machine's registry. Each call
// answers the Win32 error.
namespace qm::os {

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
