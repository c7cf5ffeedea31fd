/*
 * Keeps the program's value shields in file order and moves them between the enciphered shields
 * file and memory. Loading reads the whole file, splits it into lines and turns each valid line
 * into a string or integer shield, whose constructor reads the registry at once. Saving formats
 * every shield back into one text and hands it to the file writer. One recursive mutex guards the
 * list and the file name, so the list's own methods can be called while a caller already holds
 * Lock().
 */
#include "shields/shield_list.h"

#include <utility>

#include "platform/base/log_sink.h"
#include "platform/os/win32_errors.h"
#include "shields/shield_line.h"
#include "shields/shields_file.h"
#include "shields/value_shields.h"

namespace qm::shields {

// Any failure leaves an empty list with no file name, so Save() later writes nothing and keeps
// whatever file is there.
TShieldList::TShieldList(std::string_view fileName) {
  try {
    LoadFromFile(fileName);
  } catch (const TShieldsFileError& error) {
    // A first start has no file yet; anything else is worth a line.
    if (error.Error != os::ERROR_FILE_NOT_FOUND && error.Error != os::ERROR_PATH_NOT_FOUND)
      WriteLog(std::string("TShieldList.LoadFromFile - Exception:") + error.what());
    List.clear();
    FileName_.clear();
  } catch (const std::exception& error) {
    WriteLog(std::string("TShieldList.LoadFromFile - Exception:") + error.what());
    List.clear();
    FileName_.clear();
  }
}

void TShieldList::LoadFromFile(std::string_view fileName) {
  // The file is read and deciphered before the lock is taken, so no other thread waits on disk
  // access, and a read error throws before anything changes.
  const std::string text = ReadShieldsFile(fileName);
  const auto lock = Lock();
  FileName_ = fileName;
  List.clear();
  for (const std::string_view line : SplitShieldLines(text)) ParseLine(line);
}

bool TShieldList::ParseLine(std::string_view text) {
  const std::optional<TShieldLine> line = ParseShieldLine(text);
  // A garbled line is skipped with no log entry, and later lines still load.
  if (!line) return false;
  const bool hasDefault = line->Default.has_value();
  const bool hasRecommended = line->Recommended.has_value();
  std::unique_ptr<TRegisterValueShield> shield;
  if (line->Kind == kStringShield) {
    // An absent field is passed as the "N/A" text with its flag false. Without a default, the
    // constructor uses the value read from the registry as the approved one.
    shield = std::make_unique<TRegisterStringValueShield>(
        line->Id, line->KeyPath, line->ValueName, line->Default.value_or(std::string(kNotGiven)),
        line->Recommended.value_or(std::string(kNotGiven)), line->Description, hasDefault,
        hasRecommended);
  } else {
    // "N/A" reads as 0 (the flag stays false).
    const auto number = [](const std::optional<std::string>& field) {
      // ParseShieldLine has already rejected kind 1 values that are neither numbers nor "N/A", so
      // the 0 fallback only covers "N/A".
      return field ? ParseShieldNumber(*field).value_or(0) : 0;
    };
    shield = std::make_unique<TRegisterIntegerValueShield>(
        line->Id, line->KeyPath, line->ValueName, number(line->Default),
        number(line->Recommended), line->Description, hasDefault, hasRecommended);
  }
  // Add locks again; the recursive mutex lets this work while LoadFromFile holds the lock.
  Add(std::move(shield));
  return true;
}

bool TShieldList::SaveToFile(std::string_view fileName) const {
  std::string text;
  {
    const auto lock = Lock();
    // An empty list writes nothing and reports success, so an existing file is never replaced by
    // an empty one.
    if (List.empty()) return true;
    for (const auto& shield : List) {
      text += shield->ToLine("|");
      text += "\r\n";
    }
  }
  std::string error;
  // The list's lock is released before the disk write.
  if (!WriteShieldsFile(fileName, text, error)) {
    WriteLog("TShieldList.SaveToFile - Exception:" + error);
    return false;
  }
  return true;
}

bool TShieldList::Save() const {
  const std::string fileName = FileName();
  // An empty name, meaning the list was never loaded, counts as success.
  return fileName.empty() || SaveToFile(fileName);
}

int TShieldList::Count() const {
  const auto lock = Lock();
  return static_cast<int>(List.size());
}

// The pointer stays valid only while the shield is in the list, which LoadFromFile clears.
TRegisterValueShield* TShieldList::Items(int index) const {
  const auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(List.size())) return nullptr;
  return List[static_cast<std::size_t>(index)].get();
}

void TShieldList::Add(std::unique_ptr<TRegisterValueShield> shield) {
  if (!shield) return;
  const auto lock = Lock();
  List.push_back(std::move(shield));
}

TRegisterValueShield* TShieldList::Find(std::string_view keyPath,
                                        std::string_view valueName) const {
  const auto lock = Lock();
  for (const auto& shield : List) {
    if (shield->KeyPath == keyPath && shield->ValueName == valueName) return shield.get();
  }
  return nullptr;
}

int TShieldList::IndexOf(const TShield* shield) const {
  const auto lock = Lock();
  for (std::size_t i = 0; i < List.size(); ++i) {
    // Compared by address, so only the very object counts, not an equal copy.
    if (List[i].get() == shield) return static_cast<int>(i);
  }
  return -1;
}

std::string TShieldList::FileName() const {
  const auto lock = Lock();
  return FileName_;
}

}  // namespace qm::shields
