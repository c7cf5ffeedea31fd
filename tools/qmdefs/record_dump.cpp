/*
 * Renders a loaded database as UTF-8 text: a header block, then one tab-separated line per record.
 * Field converts each ANSI field and escapes tab, CR and LF, so every record stays on one line
 * with its columns apart.
 */
#include "tools/qmdefs/record_dump.h"

#include "platform/base/code_page.h"

namespace qm::qmdefs {
namespace {

std::string Field(std::string_view ansi) {
  std::string out;
  // Conversion comes first, so escaping works on UTF-8 bytes; multi-byte characters pass unchanged
  // because none of their bytes equals tab, CR or LF.
  for (const char c : platform::AnsiToUtf8(ansi)) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string DumpDatabase(const core::TDB& database) {
  std::string out = "Version: " + Field(database.Version()) + "\nDate: " + Field(database.Date()) +
                    "\nRecords: " + std::to_string(database.Count()) + "\n";
  for (int i = 0; i < database.Count(); ++i) {
    const core::TDbRecord& r = *database.Records(i);
    out += Field(r.Id()) + '\t' + Field(r.Name()) + '\t' + Field(r.Kind()) + '\t' +
           Field(r.Category()) + '\t' + Field(r.Pattern()) + '\t' + Field(r.Description()) + '\t' +
           std::to_string(r.DefaultSelected()) + '\n';
  }
  return out;
}

}  // namespace qm::qmdefs
