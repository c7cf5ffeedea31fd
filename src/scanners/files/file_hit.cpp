#include "scanners/files/file_hit.h"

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

bool TFileHit::IsSameHit(const core::TDataHit& other) const {
  const auto* hit = dynamic_cast<const TFileHit*>(&other);
  return hit != nullptr && platform::WideCompareText(Folder, hit->Folder) == 0 &&
         platform::WideCompareText(FileName, hit->FileName) == 0 && IsFolder == hit->IsFolder &&
         SelfRegistering == hit->SelfRegistering;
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
