// The field writers put each byte in its place and touch nothing beside it.
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tachyra::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FieldWriters, PutEachByteOfTheFieldInOrderAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(std::span<std::uint8_t>)> put;
    Bytes expected;  // six bytes; the field starts at byte 1
  };
  const Case cases[] = {
      {"putBe16", [](auto b) { putBe16(b, 1, 0x1234); }, {0xEE, 0x12, 0x34, 0xEE, 0xEE, 0xEE}},
      {"putBe24", [](auto b) { putBe24(b, 1, 0xAB123456); }, {0xEE, 0x12, 0x34, 0x56, 0xEE, 0xEE}},
      {"putBe32", [](auto b) { putBe32(b, 1, 0x12345678); }, {0xEE, 0x12, 0x34, 0x56, 0x78, 0xEE}},
      {"putLe16", [](auto b) { putLe16(b, 1, 0x1234); }, {0xEE, 0x34, 0x12, 0xEE, 0xEE, 0xEE}},
      {"putLe32", [](auto b) { putLe32(b, 1, 0x12345678); }, {0xEE, 0x78, 0x56, 0x34, 0x12, 0xEE}},
  };
  for (const Case& c : cases) {
    Bytes bytes(6, 0xEE);
    c.put(bytes);
    EXPECT_EQ(bytes, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tachyra::platform
