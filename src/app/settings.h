#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/exclude_list.h"

// Every setting of the program's settings file in one record: read once at
// start-up into the windows and written back from them when the program
// closes. Values are kept as the file holds them; what a value means (1 is
// on, 0 picks the quick scan, ...) is decided where it is shown.
namespace qm::app {

struct TSettings {
  // [Scan Record]: the status page's history.
  std::string LastScanTime = "N/A";
  int32_t TotalScans = 0;
  int32_t TotalRemoved = 0;

  // [Scan Options]: 1 = the kind is scanned.
  int32_t Reg = 1;
  int32_t Files = 1;
  int32_t Cookies = 1;
  int32_t Process = 1;
  int32_t Hosts = 1;

  // [Advanced Features]
  int32_t SaveLog = 1;
  std::string LogFilename;
  int32_t AutoBackup = 1;
  std::string BackupPath;
  // Written only when the message box window exists.
  std::optional<int32_t> NotShowImportWarning = 0;
  // Read here; written on its own when the user picks an update mode.
  int32_t AutoUpdate = 1;

  // [Screen]: the main window's bounds ("left" is spelled in lower case).
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;

  // [Exit Options]: 0 hides to the tray, 1 asks and exits; 0 = the
  // "remains in the background" notification is still to be shown.
  int32_t ExitAction = 0;
  int32_t ShowHideMessage = 0;

  // [Time Schedule]: seconds since 1970-01-01 00:00 (hour and minute used),
  // 1 = the scheduled scan is on, 0 every day or 1..7 Sunday..Saturday.
  int32_t Time = 7800;
  int32_t TimeCheck = 1;
  int32_t DaysIndex = 0;

  // [Language]: the language file, relative to the program file's folder.
  std::string LanguageFn = "English.ini";

  // [IExplorer]: the three monitor options.
  int32_t StartPageShield = 1;
  int32_t HijackShield = 1;
  int32_t RegistryRecShield = 1;

  // [Scan Depth] "Scan Quick": 0 = Quick Scan, anything else Deep Scan.
  int32_t ScanQuick = 0;
};

// The default of the log file and backup folder settings: the long form of
// the program file's folder + "Quellmark 2 Log File.txt" and + "backup".
std::string DefaultBackupPath();

// Every key of the settings file, missing ones as their defaults; the
// window's default size is the desktop work area's. Never fails.
TSettings ReadSettings(int32_t workAreaWidth, int32_t workAreaHeight);

// Writes every key in the program's order, and the exclude list (when one is
// given) between the schedule and the Internet Explorer options. The log's
// file name and switch follow the written values. A failed integer write
// throws platform::SettingsWriteError and leaves the later keys as they were.
void WriteSettings(const TSettings& settings, TExcludeList* excludeList);

// The update mode setting, written at once when the user picks one:
// 0 automatic, 1 ask before downloading, 2 off.
int32_t ReadAutoUpdate();
void WriteAutoUpdate(int32_t mode);

}  // namespace qm::app
