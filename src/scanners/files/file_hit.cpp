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
  Details = platform::ToTransport(FullPath());
}

std::u16string TFileHit::FullPath() const {
  std::u16string path = Folder;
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
  // Folder and name in the one case WideCompareText compares them in, as
  // their 16-bit units, the folder's length first so that no two pairs run
  // together into the same key.
  const std::u16string folder = platform::WideUpCase(Folder);
  const std::u16string name = platform::WideUpCase(FileName);
  std::string key = std::to_string(folder.size());
  key += IsFolder ? 'D' : 'F';
  key += SelfRegistering ? '1' : '0';
  for (const std::u16string* text : {&folder, &name}) {
    for (const char16_t unit : *text) {
      key += static_cast<char>(unit & 0xFF);
      key += static_cast<char>(unit >> 8);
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
