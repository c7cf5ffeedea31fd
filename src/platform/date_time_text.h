#pragma once

#include <string>

#include "platform/clock.h"

// Dates and times as the program shows them: "mm/dd/yyyy hh:mm:ss", with
// the separators the machine's user chose.
namespace qm::platform {

struct DateTimeSeparators {
  std::string Date = "/";
  std::string Time = ":";
};

// The user's "sDate" and "sTime" of Control Panel\International; "/" and
// ":" when not set.
DateTimeSeparators ReadDateTimeSeparators();

// "mm/dd/yyyy hh:mm:ss" with the given separators.
std::string FormatDateTimeText(const LocalDateTime& time, const DateTimeSeparators& separators);

}  // namespace qm::platform
