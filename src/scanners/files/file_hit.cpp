/*
 * Represents a found file or folder with its folder and name kept apart. Every text it reports
 * comes from the joined path: Details and the description in the transport form, the report text
 * escaped. The identity key ties the record to the exact path. The same-hit key folds case, so the
 * same entry spelled differently counts as one hit.
 */
#include "scanners/files/file_hit.h"

#include <string>
#include <utility>

#include "core/hit_kinds.h"
#include "platform/base/wide_paths.h"
#include "platform/transport_form.h"

namespace qm::scanners {

TFileHit::TFileHit(const core::TDbRecord* record, std::u16string folder, std::u16string fileName,
                   bool isFolder, bool selfRegistering)
    : TDataHit(record, isFolder ? core::kFolderHitKind : core::kFileHitKind),
      Folder(std::move(folder)),
      FileName(std::move(fileName)),
      IsFolder(isFolder),
      SelfRegistering(selfRegistering) {
  // Set once here; later changes to Folder or FileName do not update Details.
  Details = platform::ToTransport(FullPath());
}

std::u16string TFileHit::FullPath() const {
  std::u16string path = Folder;
  // Folder never ends in "\", so "C:" and "boot.ini" join to "C:\boot.ini".
  path += u'\\';
  path += FileName;
  return path;
}

std::string TFileHit::GetIdentityKey() const {
  std::string key = GetRecordId();
  key += '|';
  key += platform::ToTransport(FullPath());
  return key;
}

std::string TFileHit::GetSameHitKey() const {
  // Folder and name as WideCompareText sees them (each unit case-folded),
  // the folder's length first so that no two pairs run together into the
  // same key.
  std::string key = std::to_string(Folder.size());
  key += IsFolder ? 'D' : 'F';
  key += SelfRegistering ? '1' : '0';
  for (const std::u16string* text : {&Folder, &FileName}) {
    for (const char16_t unit : *text) {
      const char16_t folded = platform::WideFoldCaseChar(unit);
      // Each folded unit adds its low byte, then its high byte, so every UTF-16 unit takes exactly
      // two characters.
      key += static_cast<char>(folded & 0xFF);
      key += static_cast<char>(folded >> 8);
    }
  }
  return key;
}

std::string TFileHit::GetKindCaption() const {
  return IsFolder ? "Folder" : "File";
}

std::string TFileHit::GetDescription() const {
  return platform::ToTransport(FullPath());
}

std::string TFileHit::GetReportText() const {
  return platform::Escape(FullPath());
}

}  // namespace qm::scanners
