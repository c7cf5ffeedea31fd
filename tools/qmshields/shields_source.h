#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shields/shield_line.h"
#include "tools/common/json_source.h"

// The readable source of the shields file: JSON in UTF-8, one object per
// shield in the order of the file.
//
// { "shields": [
//     { "id": 0, "kind": "string",
//       "key": "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Internet Explorer\\Main",
//       "value": "Start Page", "recommended": "about:blank",
//       "description": "IExplorer StartUp page was changed !" } ] }
//
// "kind" is "string" or "integer"; "value" "" (or "@") is the key's default
// value; "default" and "recommended" may be left out (the file's "N/A"): a
// shield without a default takes the value it finds at start. An integer
// shield's values are whole numbers, a string shield's are texts.
namespace qm::qmshields {

using SourceError = tools::JsonSourceError;

// Every shield's fields; throws SourceError naming where the source is wrong.
std::vector<shields::TShieldLine> ParseShieldsSource(std::string_view json,
                                                     std::string_view fileName);

// The source of the shields, as ParseShieldsSource reads it back.
std::string FormatShieldsSource(const std::vector<shields::TShieldLine>& lines);

// The deciphered shields file of the shields: one line each, each ended by CR LF.
std::string ShieldsFileText(const std::vector<shields::TShieldLine>& lines);

}  // namespace qm::qmshields
