#pragma once

#include <string>

#include "core/data_hit.h"

// A file or folder found by name: kind 1 for a file, 4 for a folder.
namespace qm::scanners {

class TFileHit : public core::TDataHit {
 public:
  // Details becomes the full path as 8-bit text.
  TFileHit(const core::TDbRecord* record, std::u16string folder, std::u16string fileName,
           bool isFolder, bool selfRegistering);

  // Folder + "\" + FileName.
  std::u16string FullPath() const;

  // Record Id + "|" + the full path in the transport form.
  std::string GetIdentityKey() const override;
  // Folder and FileName upper-cased, IsFolder and SelfRegistering: the same
  // entry in any case is the same hit.
  std::string GetSameHitKey() const override;
  std::string GetKindCaption() const override;  // "Folder" or "File"
  // The full path, in the transport form when it holds characters above 127.
  std::string GetDescription() const override;
  // The full path in the escaped form.
  std::string GetReportText() const override;

  std::u16string Folder;    // never ends in "\"; a drive root is "C:"
  std::u16string FileName;  // as the file system returned it
  bool IsFolder;
  bool SelfRegistering;
};

}  // namespace qm::scanners
