#pragma once

#include <string>

#include "core/database.h"

namespace qm::qmdefs {

// What a loaded database holds, as UTF-8 text: "Version: ", "Date: ",
// "Records: " lines, then one line per record in Records order with Id, Name,
// Kind, Category, Pattern, Description and DefaultSelected separated by TAB
// (TAB, CR and LF inside a field written as \t, \r, \n).
std::string DumpDatabase(const core::TDB& database);

}  // namespace qm::qmdefs
