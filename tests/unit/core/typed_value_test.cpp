/*
 * Round-trip tests for the typed value writer and reader. Each case writes one value, checks the
 * leading type byte the writer picked, reads the value back and expects the reader to stop exactly
 * at the last written byte. ParseValueText accepts only a signed decimal that fits in 32 bits; any
 * other text gives zero.
 */
#include <gtest/gtest.h>

#include "core/threat_tree.h"
#include "core/typed_value_reader.h"
#include "core/typed_value_writer.h"

namespace qm::core {
namespace {

TEST(TypedValues, IntegersUseTheSmallestTypeAndReadBackSigned) {
  struct Case {
    std::int32_t value;
    std::uint8_t type;
  };
  // Type 2 covers -128..127, type 3 covers -32768..32767 and type 4 covers the rest, so each pair
  // tests both sides of a boundary: 127 is type 2, while 128 is type 3.
  const Case cases[] = {{0, 2},      {-128, 2},      {127, 2},      {128, 3},
                        {-129, 3},   {32767, 3},     {-32768, 3},   {32768, 4},
                        {-32769, 4}, {INT32_MAX, 4}, {INT32_MIN, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TypedValueWriter writer;
    writer.WriteInteger(c.value);
    EXPECT_EQ(writer.Bytes()[0], c.type);
    TypedValueReader reader(writer.Bytes());
    EXPECT_EQ(reader.ReadInteger(), c.value);
    EXPECT_EQ(reader.Position(), writer.Bytes().size());
  }
}

TEST(TypedValues, AutomaticTextFormSwitchesToLongAbove255Bytes) {
  for (const std::size_t size : {0, 255, 256, 70000}) {
    TypedValueWriter writer;
    const std::string text(size, 'q');
    writer.WriteText(text);
    EXPECT_EQ(writer.Bytes()[0], size <= 255 ? 6 : 12);
    TypedValueReader reader(writer.Bytes());
    EXPECT_EQ(reader.ReadText(), text);
  }
}

TEST(TypedValues, ValueTextParsesAsDecimalOrZero) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"42", 42},  {"-7", -7},        {"+5", 5},
      {"", 0},     {"12a", 0},        {" 3", 0},
      {"0x10", 0}, {"2147483648", 0}, {"-2147483648", INT32_MIN},
      {"-", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseValueText(text), value) << text;
}

}  // namespace
}  // namespace qm::core
