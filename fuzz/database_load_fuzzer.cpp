// Feeds hostile bytes to the definitions loader at three depths: the first
// byte chooses whether the rest is a whole database file, a zlib payload with
// its stored length (enciphered here), or a typed-value stream (compressed
// and enciphered here), so the fuzzer reaches every layer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/database.h"
#include "core/database_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::core;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> file(rest.begin(), rest.end());
  switch (data[0] % 3) {
    case 1:
      ApplyBlockCipher(file, DatabaseCipherKey());
      break;
    case 2:
      file = EncipherDatabaseStream(rest);
      break;
    default:
      break;
  }

  TDB database("");
  std::vector<std::uint8_t> stream;
  if (!TDB::DecodeFile(file, stream)) return 0;
  try {
    database.ReadDatabase(stream);
  } catch (const EReadError&) {
    return 0;
  }
  database.SortRecords();
  for (int i = 0; i < database.Count(); ++i) {
    if (database.FindRecord(database.Records(i)->Id()) == nullptr) __builtin_trap();
  }
  return 0;
}
