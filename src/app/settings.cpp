#include "app/settings.h"

#include "app/log_file.h"
#include "app/program_folder.h"
#include "app/settings_store.h"
#include "platform/path_forms.h"

namespace qm::app {
namespace {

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
constexpr ScanOptionKey kScanOptionKeys[] = {
    {"Reg", &TSettings::Reg},         {"Files", &TSettings::Files},
    {"Cookies", &TSettings::Cookies}, {"Process", &TSettings::Process},
    {"Hosts", &TSettings::Hosts},
};

}  // namespace

std::string DefaultBackupPath() {
  std::string path = ProgramFolder();
  path += "backup";
  return platform::GetLongName(path);
}

TSettings ReadSettings(int32_t workAreaWidth, int32_t workAreaHeight) {
  TSettings s;
  s.LastScanTime = ReadIniString(kScanRecord, "LastScanTime", s.LastScanTime);
  s.TotalScans = ReadIniInteger(kScanRecord, "TotalScans", s.TotalScans);
  s.TotalRemoved = ReadIniInteger(kScanRecord, "TotalRemoved", s.TotalRemoved);

  for (const ScanOptionKey& option : kScanOptionKeys) {
    s.*option.Field = ReadIniInteger(kScanOptions, option.Key, 1);
  }

  s.SaveLog = ReadIniInteger(kAdvanced, "SaveLog", s.SaveLog);
  s.LogFilename = ReadIniString(kAdvanced, "LogFilename", DefaultLogFileName());
  s.AutoBackup = ReadIniInteger(kAdvanced, "AutoBackup", s.AutoBackup);
  s.BackupPath = ReadIniString(kAdvanced, "BackupPath", DefaultBackupPath());
  s.NotShowImportWarning = ReadIniInteger(kAdvanced, "NotShowImportWarning", 0);
  s.AutoUpdate = ReadAutoUpdate();

  s.Left = ReadIniInteger(kScreen, "left", 0);
  s.Top = ReadIniInteger(kScreen, "Top", 0);
  s.Width = ReadIniInteger(kScreen, "Width", workAreaWidth);
  s.Height = ReadIniInteger(kScreen, "Height", workAreaHeight);

  s.ExitAction = ReadIniInteger(kExitOptions, "ExitAction", s.ExitAction);
  s.ShowHideMessage = ReadIniInteger(kExitOptions, "ShowHideMessage", s.ShowHideMessage);

  s.Time = ReadIniInteger(kSchedule, "Time", s.Time);
  s.TimeCheck = ReadIniInteger(kSchedule, "TimeCheck", s.TimeCheck);
  s.DaysIndex = ReadIniInteger(kSchedule, "DaysIndex", s.DaysIndex);

  s.LanguageFn = ReadIniString(kLanguage, "LanguageFn", s.LanguageFn);

  s.StartPageShield = ReadIniInteger(kExplorer, "StartPageShield", s.StartPageShield);
  s.HijackShield = ReadIniInteger(kExplorer, "HijackShield", s.HijackShield);
  s.RegistryRecShield = ReadIniInteger(kExplorer, "RegistryRecShield", s.RegistryRecShield);

  s.ScanQuick = ReadIniInteger(kScanDepth, "Scan Quick", s.ScanQuick);
  return s;
}

void WriteSettings(const TSettings& s, TExcludeList* excludeList) {
  WriteIniString(kScanRecord, "LastScanTime", s.LastScanTime);
  WriteIniInteger(kScanRecord, "TotalScans", s.TotalScans);
  WriteIniInteger(kScanRecord, "TotalRemoved", s.TotalRemoved);

  for (const ScanOptionKey& option : kScanOptionKeys) {
    WriteIniInteger(kScanOptions, option.Key, s.*option.Field);
  }

  WriteIniInteger(kAdvanced, "SaveLog", s.SaveLog);
  WriteIniString(kAdvanced, "LogFilename", s.LogFilename);
  // The log follows the options from now on, as it would after a restart.
  SetLogFileName(s.LogFilename);
  SetLogEnabled(s.SaveLog == 1);
  WriteIniInteger(kAdvanced, "AutoBackup", s.AutoBackup);
  WriteIniString(kAdvanced, "BackupPath", s.BackupPath);
  if (s.NotShowImportWarning) {
    WriteIniInteger(kAdvanced, "NotShowImportWarning", *s.NotShowImportWarning);
  }

  WriteIniInteger(kScreen, "left", s.Left);
  WriteIniInteger(kScreen, "Top", s.Top);
  WriteIniInteger(kScreen, "Width", s.Width);
  WriteIniInteger(kScreen, "Height", s.Height);

  WriteIniString(kLanguage, "LanguageFn", s.LanguageFn);

  WriteIniInteger(kExitOptions, "ExitAction", s.ExitAction);
  WriteIniInteger(kExitOptions, "ShowHideMessage", s.ShowHideMessage);

  WriteIniInteger(kSchedule, "Time", s.Time);
  WriteIniInteger(kSchedule, "DaysIndex", s.DaysIndex);
  WriteIniInteger(kSchedule, "TimeCheck", s.TimeCheck);

  if (excludeList != nullptr) SaveExcludeList(*excludeList);

  WriteIniInteger(kExplorer, "StartPageShield", s.StartPageShield);
  WriteIniInteger(kExplorer, "RegistryRecShield", s.RegistryRecShield);
  WriteIniInteger(kExplorer, "HijackShield", s.HijackShield);

  WriteIniInteger(kScanDepth, "Scan Quick", s.ScanQuick);
}

int32_t ReadAutoUpdate() {
  return ReadIniInteger(kAdvanced, "AutoUpdate", 1);
}

void WriteAutoUpdate(int32_t mode) {
  WriteIniInteger(kAdvanced, "AutoUpdate", mode);
}

}  // namespace qm::app
