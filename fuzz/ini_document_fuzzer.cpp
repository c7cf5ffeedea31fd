// INI files are outside input (the settings file, language files). Whatever
// the bytes, reading must not crash or read past them, an untouched document
// must give back its bytes, and each accepted change must read back after
// the document is written and read again.
//
// Input: one byte for the section name's length, one for the key's, the two
// names, then the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/linux/ini_document.h"

namespace {

using qm::os::IniDocument;

void Fail(const char* what) {
  std::fprintf(stderr, "ini_document_fuzzer: %s\n", what);
  std::abort();
}

IniDocument Reparsed(const IniDocument& document) {
  std::optional<IniDocument> again = IniDocument::Parse(document.Serialize());
  if (!again) Fail("written document refused");
  return *again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t sectionLength = static_cast<std::uint8_t>(input[0]) % 16;
  const std::size_t keyLength = static_cast<std::uint8_t>(input[1]) % 16;
  std::string_view rest = input.substr(2);
  if (rest.size() < sectionLength + keyLength) return 0;
  const std::string_view section = rest.substr(0, sectionLength);
  const std::string_view key = rest.substr(sectionLength, keyLength);
  const std::string_view file = rest.substr(sectionLength + keyLength);

  const std::optional<IniDocument> parsed = IniDocument::Parse(file);
  if (!parsed) Fail("document within the size bound refused");
  if (parsed->Serialize() != file) Fail("untouched document changed");
  (void)parsed->FindValue(section, key);
  for (const auto& [name, value] : parsed->SectionValues(section)) {
    if (!parsed->FindValue(section, name)) Fail("key of the whole section not found alone");
  }
  for (const IniDocument::SectionText& whole : parsed->Sections()) {
    if (whole.Values != parsed->SectionValues(whole.Name)) Fail("section of the file differs alone");
  }

  IniDocument changed = *parsed;
  if (changed.SetValue(section, key, "fuzz value")) {
    if (Reparsed(changed).FindValue(section, key) != "fuzz value") Fail("set value lost");
  }
  changed = *parsed;
  changed.DeleteKey(section, key);
  if (Reparsed(changed).FindValue(section, key)) Fail("deleted key still found");
  changed = *parsed;
  changed.EraseSection(section);
  if (Reparsed(changed).HasSection(section)) Fail("erased section still found");
  return 0;
}
