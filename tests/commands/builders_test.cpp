// Every command's bytes against the documented layouts, and the pure helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/drive_commands.h"

namespace tachyra::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(Builders, ProduceTheDocumentedBytes) {
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  const Case cases[] = {
      {"INQUIRY", ToBytes(BuildInquiryCdb()), {0x12, 0x00, 0x00, 0x00, 0x38, 0x00}},
      {"MODE SENSE(6) 0x2A", ToBytes(BuildModeSense6Cdb(0x2A, 30)), {0x1A, 0x00, 0x2A, 0x00, 0x1E, 0x00}},
      {"MODE SENSE(10) 0x2A", ToBytes(BuildModeSense10Cdb(0x2A, 30)),
       {0x5A, 0x08, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x00}},
      {"MODE SENSE(10) 255", ToBytes(BuildModeSense10Cdb(0x01, 255)),
       {0x5A, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}},
      {"vendor MODE SENSE(6)", ToBytes(BuildVendorModeSenseCdb()), {0x1A, 0x00, 0x31, 0x00, 0x10, 0x00}},
      {"vendor MODE SELECT(6)", ToBytes(BuildVendorModeSelectCdb()), {0x15, 0x00, 0x00, 0x00, 0x08, 0x00}},
      {"vendor page code 5", ToBytes(BuildVendorModeSelectData(5)), {0x00, 0x00, 0x00, 0x00, 0x31, 0x02, 0x05, 0x00}},
      {"vendor page no code", ToBytes(BuildVendorModeSelectData(0xFF)),
       {0x00, 0x00, 0x00, 0x00, 0x31, 0x02, 0xFF, 0x00}},
      {"SET CD SPEED maximum", ToBytes(BuildSetCdSpeedCdb(0xFFFF)),
       {0xBB, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"SET CD SPEED 12X", ToBytes(BuildSetCdSpeedCdb(2117)),
       {0xBB, 0x00, 0x08, 0x45, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"SET CD SPEED above 65535 keeps the low 16 bits", ToBytes(BuildSetCdSpeedCdb(0x12345)),
       {0xBB, 0x00, 0x23, 0x45, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"GET CONFIGURATION header", ToBytes(BuildGetConfigurationCdb(8)),
       {0x46, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(SpeedToKbps, RoundsFactorTimes176Point4) {
  const std::pair<int, int> cases[] = {{0, 0},    {1, 176},   {2, 353},   {4, 706},   {6, 1058},
                                       {8, 1411}, {12, 2117}, {20, 3528}, {32, 5645}, {40, 7056}};
  for (auto [factor, kbps] : cases) {
    EXPECT_EQ(SpeedToKbps(factor), kbps) << factor;
    EXPECT_EQ(SpeedToKbps(factor) / kKbpsPerFactor, factor) << "shown factor of " << factor;
  }
}

TEST(TrimRight, RemovesTrailingBlanksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"PLEXTOR ", "PLEXTOR"}, {"    ", ""},       {"", ""},          {"CD-ROM", "CD-ROM"},
      {" A  ", " A"},          {"DVD\t", "DVD\t"}, {"X \t ", "X \t"},
  };
  for (auto [in, out] : cases) {
    std::string text = in;
    EXPECT_EQ(&TrimRight(text), &text);
    EXPECT_EQ(text, out) << '"' << in << '"';
  }
}

TEST(VendorTables, NamesAreSixteenCharactersAndCodeSixIsTheMaximum) {
  for (std::size_t i = 0; i < kVendorModels; ++i) {
    EXPECT_EQ(VendorModelTable[i].size(), 16u) << i;
    EXPECT_EQ(VendorModelTable[i].substr(14), "  ") << i;
    const auto& row = VendorSpeedCodes[i];
    for (int factor : row) EXPECT_LE(factor, row[6]) << i;
  }
}

}  // namespace
}  // namespace tachyra::commands
