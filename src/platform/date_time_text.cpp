/*
 * Reads the user's date and time separators from the registry and formats a LocalDateTime with
 * them, as month, day and year, then hour, minute and second.
 */
#include "platform/date_time_text.h"

#include <fmt/format.h>

#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_value_reader.h"

namespace qm::platform {

DateTimeSeparators ReadDateTimeSeparators() {
  DateTimeSeparators separators;
  os::RegKeyCloser key;
  // When the key cannot be opened, the defaults of DateTimeSeparators stay.
  if (os::RegOpenKeyExA(os::HKEY_CURRENT_USER, "Control Panel\\International", os::KEY_READ,
                        key.Receive()) != os::ERROR_SUCCESS) {
    return separators;
  }
  std::string text;
  // A value that cannot be read, or is empty, keeps its default separator.
  if (ReadRegValueText(key.Get(), "sDate", false, text) && !text.empty()) separators.Date = text;
  if (ReadRegValueText(key.Get(), "sTime", false, text) && !text.empty()) separators.Time = text;
  return separators;
}

std::string FormatDateTimeText(const LocalDateTime& time, const DateTimeSeparators& separators) {
  // The field order and the 24-hour clock are fixed, and milliseconds are left out. Example: Month
  // 4, Day 3, Year 7, 9:05:07 with "/" and ":" gives "04/03/0007 09:05:07".
  return fmt::format("{:02}{}{:02}{}{:04} {:02}{}{:02}{}{:02}", time.Month, separators.Date,
                     time.Day, separators.Date, time.Year, time.Hour, separators.Time, time.Minute,
                     separators.Time, time.Second);
}

}  // namespace qm::platform
