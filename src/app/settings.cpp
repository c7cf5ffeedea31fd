/*
 * Keeps every TSettings field in the program's settings file, section by section, through the
 * platform settings store. Reading asks for each key with a fallback, so a missing key yields a
 * default, and writing puts every field back. Both directions share the section names and the
 * scan-switch table below, so a key keeps one spelling both ways. Writing also points the log at
 * the written file name and switch, and saves the exclude list partway through. Once ReadSettings
 * has filled a record, WriteSettings can write it back unchanged.
 */
#include "app/settings.h"

#include "app/log_file.h"
#include "app/program_folder.h"
#include "platform/path_forms.h"
#include "platform/settings_store.h"

namespace qm::app {
namespace {

// Section names shared by ReadSettings and WriteSettings, so both touch the same sections of the
// file.
constexpr char kScanRecord[] = "Scan Record";
constexpr char kScanOptions[] = "Scan Options";
constexpr char kAdvanced[] = "Advanced Features";
constexpr char kScreen[] = "Screen";
constexpr char kExitOptions[] = "Exit Options";
constexpr char kSchedule[] = "Time Schedule";
constexpr char kLanguage[] = "Language";
constexpr char kExplorer[] = "IExplorer";
constexpr char kScanDepth[] = "Scan Depth";

// The scan kind switches in the order they are read and written.
struct ScanOptionKey {
  const char* Key;
  int32_t TSettings::*Field;
};
// One table drives both the read and the write loop, so the five scan switches always use the same
// keys in the same order; a new switch needs only a row here and a field in TSettings.
constexpr ScanOptionKey kScanOptionKeys[] = {
    {"Reg", &TSettings::Reg},         {"Files", &TSettings::Files},
    {"Cookies", &TSettings::Cookies}, {"Process", &TSettings::Process},
    {"Hosts", &TSettings::Hosts},
};

}  // namespace

// "backup" is appended straight to ProgramFolder's text with no separator added, and GetLongName
// then gives the long form of the whole path.
std::string DefaultBackupPath() {
  std::string path = ProgramFolder();
  path += "backup";
  return platform::GetLongName(path);
}

TSettings ReadSettings(int32_t workAreaWidth, int32_t workAreaHeight) {
  TSettings s;
  // Most reads pass the record's own initial value as the fallback, so a missing key keeps the
  // TSettings default.
  s.LastScanTime = platform::ReadIniString(kScanRecord, "LastScanTime", s.LastScanTime);
  s.TotalScans = platform::ReadIniInteger(kScanRecord, "TotalScans", s.TotalScans);
  s.TotalRemoved = platform::ReadIniInteger(kScanRecord, "TotalRemoved", s.TotalRemoved);

  for (const ScanOptionKey& option : kScanOptionKeys) {
    // The fallback 1 matches the struct defaults: a switch missing from the file means its kind is
    // scanned.
    s.*option.Field = platform::ReadIniInteger(kScanOptions, option.Key, 1);
  }

  s.SaveLog = platform::ReadIniInteger(kAdvanced, "SaveLog", s.SaveLog);
  // These two fallbacks are computed here from the program folder, because the struct leaves both
  // strings empty.
  s.LogFilename = platform::ReadIniString(kAdvanced, "LogFilename", DefaultLogFileName());
  s.AutoBackup = platform::ReadIniInteger(kAdvanced, "AutoBackup", s.AutoBackup);
  s.BackupPath = platform::ReadIniString(kAdvanced, "BackupPath", DefaultBackupPath());
  // Assigning the read integer always engages the optional, so a record read here writes the key
  // back unless a caller empties it.
  s.NotShowImportWarning = platform::ReadIniInteger(kAdvanced, "NotShowImportWarning", 0);
  // Going through ReadAutoUpdate keeps its fallback of 1 (ask before downloading) in one place.
  s.AutoUpdate = ReadAutoUpdate();

  s.Left = platform::ReadIniInteger(kScreen, "left", 0);
  s.Top = platform::ReadIniInteger(kScreen, "Top", 0);
  // A missing size falls back to the work area passed in: with a 1920 by 1040 work area the window
  // starts 1920 wide and 1040 high at 0, 0.
  s.Width = platform::ReadIniInteger(kScreen, "Width", workAreaWidth);
  s.Height = platform::ReadIniInteger(kScreen, "Height", workAreaHeight);

  s.ExitAction = platform::ReadIniInteger(kExitOptions, "ExitAction", s.ExitAction);
  s.ShowHideMessage = platform::ReadIniInteger(kExitOptions, "ShowHideMessage", s.ShowHideMessage);

  s.Time = platform::ReadIniInteger(kSchedule, "Time", s.Time);
  s.TimeCheck = platform::ReadIniInteger(kSchedule, "TimeCheck", s.TimeCheck);
  s.DaysIndex = platform::ReadIniInteger(kSchedule, "DaysIndex", s.DaysIndex);

  s.LanguageFn = platform::ReadIniString(kLanguage, "LanguageFn", s.LanguageFn);

  s.StartPageShield = platform::ReadIniInteger(kExplorer, "StartPageShield", s.StartPageShield);
  s.HijackShield = platform::ReadIniInteger(kExplorer, "HijackShield", s.HijackShield);
  s.RegistryRecShield =
      platform::ReadIniInteger(kExplorer, "RegistryRecShield", s.RegistryRecShield);

  s.ScanQuick = platform::ReadIniInteger(kScanDepth, "Scan Quick", s.ScanQuick);
  return s;
}

// The write order is not the read order: language comes before the exit options, DaysIndex before
// TimeCheck, and RegistryRecShield before HijackShield. Because a failed integer write throws, the
// keys before the failing one are already on disk and the later ones keep their old values.
void WriteSettings(const TSettings& s, TExcludeList* excludeList) {
  platform::WriteIniString(kScanRecord, "LastScanTime", s.LastScanTime);
  platform::WriteIniInteger(kScanRecord, "TotalScans", s.TotalScans);
  platform::WriteIniInteger(kScanRecord, "TotalRemoved", s.TotalRemoved);

  for (const ScanOptionKey& option : kScanOptionKeys) {
    platform::WriteIniInteger(kScanOptions, option.Key, s.*option.Field);
  }

  platform::WriteIniInteger(kAdvanced, "SaveLog", s.SaveLog);
  platform::WriteIniString(kAdvanced, "LogFilename", s.LogFilename);
  // The log follows the options from now on, as it would after a restart.
  SetLogFileName(s.LogFilename);
  // Only exactly 1 turns the log on; 0 or any other stored value turns it off.
  SetLogEnabled(s.SaveLog == 1);
  platform::WriteIniInteger(kAdvanced, "AutoBackup", s.AutoBackup);
  platform::WriteIniString(kAdvanced, "BackupPath", s.BackupPath);
  // An empty optional skips the key, so the file keeps whatever value it held.
  if (s.NotShowImportWarning) {
    platform::WriteIniInteger(kAdvanced, "NotShowImportWarning", *s.NotShowImportWarning);
  }

  platform::WriteIniInteger(kScreen, "left", s.Left);
  platform::WriteIniInteger(kScreen, "Top", s.Top);
  platform::WriteIniInteger(kScreen, "Width", s.Width);
  platform::WriteIniInteger(kScreen, "Height", s.Height);

  platform::WriteIniString(kLanguage, "LanguageFn", s.LanguageFn);

  platform::WriteIniInteger(kExitOptions, "ExitAction", s.ExitAction);
  platform::WriteIniInteger(kExitOptions, "ShowHideMessage", s.ShowHideMessage);

  platform::WriteIniInteger(kSchedule, "Time", s.Time);
  platform::WriteIniInteger(kSchedule, "DaysIndex", s.DaysIndex);
  platform::WriteIniInteger(kSchedule, "TimeCheck", s.TimeCheck);

  // With no list given, the stored exclude list is left as it is.
  if (excludeList != nullptr) SaveExcludeList(*excludeList);

  platform::WriteIniInteger(kExplorer, "StartPageShield", s.StartPageShield);
  platform::WriteIniInteger(kExplorer, "RegistryRecShield", s.RegistryRecShield);
  platform::WriteIniInteger(kExplorer, "HijackShield", s.HijackShield);

  platform::WriteIniInteger(kScanDepth, "Scan Quick", s.ScanQuick);
}

int32_t ReadAutoUpdate() {
  return platform::ReadIniInteger(kAdvanced, "AutoUpdate", 1);
}

void WriteAutoUpdate(int32_t mode) {
  platform::WriteIniInteger(kAdvanced, "AutoUpdate", mode);
}

}  // namespace qm::app
