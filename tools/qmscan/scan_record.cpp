/*
 * Keeps running totals in the "Scan Record" section of the settings store. RecordScan stamps the
 * local time of the scan and adds one to the scan count, and RecordRemoved adds a cleaning's
 * removals to the removed total.
 */
#include "tools/qmscan/scan_record.h"

#include "app/settings_store.h"
#include "platform/clock.h"
#include "platform/date_time_text.h"

namespace qm::qmscan {
namespace {

constexpr char kSection[] = "Scan Record";

}  // namespace

void RecordScan() {
  app::WriteIniString(kSection, "LastScanTime",
                      platform::FormatDateTimeText(platform::LocalTimeNow(),
                                                   platform::ReadDateTimeSeparators()));
  // This reads the count and then writes it back. A missing key counts as 0, so the first scan
  // writes 1.
  app::WriteIniInteger(kSection, "TotalScans", app::ReadIniInteger(kSection, "TotalScans", 0) + 1);
}

void RecordRemoved(int removed) {
  // A removal count of zero still rewrites the key with its unchanged total.
  app::WriteIniInteger(kSection, "TotalRemoved",
                       app::ReadIniInteger(kSection, "TotalRemoved", 0) + removed);
}

}  // namespace qm::qmscan
