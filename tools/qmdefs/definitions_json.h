#pragma once

#include <string>
#include <string_view>

#include "core/threat_tree.h"
#include "tools/common/json_source.h"

// The readable source of the definitions database: JSON in UTF-8.
//
// {
//   "version": "2.0.1", "date": "06/01/2005", "headerText3": "",
//   "threats": [
//     { "id": 1001, "category": "Adware", "name": "...", "description": "...",
//       "extraText": "", "defaultSelected": 1,
//       "items": [ { "id": 1, "kind": "FN", "pattern": "bad.exe", "valueText": "0" } ] }
//   ]
// }
namespace qm::qmdefs {

// A source that cannot be compiled; what() is "FILE:LINE:COLUMN: reason".
using SourceError = tools::JsonSourceError;

// Every field is required and no other is allowed; texts must be
// representable in Windows-1252, the database's character set.
core::TSpywareList ParseDefinitionsSource(std::string_view json, std::string_view fileName);

// The source of a tree, as ParseDefinitionsSource reads it back.
std::string FormatDefinitionsSource(const core::TSpywareList& tree);

}  // namespace qm::qmdefs
