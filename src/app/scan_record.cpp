/*
 * Updates the "Scan Record" settings section. Each counter is read with a default of 0 and written
 * back increased, so the first RecordScan on a fresh store writes TotalScans 1.
 */
#include "app/scan_record.h"

#include "platform/clock.h"
#include "platform/date_time_text.h"
#include "platform/settings_store.h"

namespace qm::app {
namespace {

constexpr char kSection[] = "Scan Record";

}  // namespace

void RecordScan() {
  platform::WriteIniString(
      kSection, "LastScanTime",
      platform::FormatDateTimeText(platform::LocalTimeNow(), platform::ReadDateTimeSeparators()));
  platform::WriteIniInteger(kSection, "TotalScans",
                            platform::ReadIniInteger(kSection, "TotalScans", 0) + 1);
}

void RecordRemoved(int removed) {
  platform::WriteIniInteger(kSection, "TotalRemoved",
                            platform::ReadIniInteger(kSection, "TotalRemoved", 0) + removed);
}

}  // namespace qm::app
