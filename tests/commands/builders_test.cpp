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
  // Copies a builder's fixed-size array into a vector, so commands of different CDB lengths share
  // one Case type and a failure prints every byte of both sides.
  return Bytes(a.begin(), a.end());
}

// Multi-byte numbers land big-endian: SET CD SPEED 2117 becomes 0x08 0x45 in bytes 2 and 3, and
// 0x12345 keeps only its low 16 bits, 0x2345.
TEST(Builders, ProduceTheDocumentedBytes) {
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  // Edge inputs are chosen on purpose: GET CONFIGURATION with RT 0xFD keeps its low two bits (0xFD
  // & 3 = 1) and splits length 0x0208 over bytes 7 and 8. The descriptor's restoring flag sets
  // byte 0 to 0x04, and its speed (22160 = 0x5690) is written twice.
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
      {"GET CONFIGURATION of Real Time Streaming", ToBytes(BuildGetConfigurationCdb(2, 0x0107, 32)),
       {0x46, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}},
      {"GET CONFIGURATION, RT masked to two bits", ToBytes(BuildGetConfigurationCdb(0xFD, 0x1234, 0x0208)),
       {0x46, 0x01, 0x12, 0x34, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00}},
      {"GET PERFORMANCE write speeds", ToBytes(BuildGetPerformanceCdb(0x03, 32)),
       {0xAC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00}},
      {"SET STREAMING", ToBytes(BuildSetStreamingCdb()),
       {0xB6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00}},
      {"performance descriptor 16X DVD", ToBytes(BuildPerformanceDescriptor(22160, false)),
       {0x00, 0, 0, 0,  0, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0xFF,  0x00, 0x00, 0x56, 0x90,
        0x00, 0x00, 0x03, 0xE8,  0x00, 0x00, 0x56, 0x90,  0x00, 0x00, 0x03, 0xE8}},
      {"performance descriptor restoring defaults", ToBytes(BuildPerformanceDescriptor(0xFFFF, true)),
       {0x04, 0, 0, 0,  0, 0, 0, 0,  0xFF, 0xFF, 0xFF, 0xFF,  0x00, 0x00, 0xFF, 0xFF,
        0x00, 0x00, 0x03, 0xE8,  0x00, 0x00, 0xFF, 0xFF,  0x00, 0x00, 0x03, 0xE8}},
      {"GET CONFIGURATION of the feature header", ToBytes(BuildGetConfigurationCdb(2, 0, 8)),
       {0x46, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
  };
  // All cases run in one test, so each expectation is tagged with the case name to show which
  // builder failed.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Each request states its CDB, direction, length and time-out: the original
// commands keep the 30-hour time-out they always had.
TEST(Requests, StateDirectionLengthAndTimeOut) {
  using drive::DataDirection;
  struct Case {
    const char* name;
    drive::ScsiRequest request;
    std::size_t cdbLength;
    DataDirection direction;
    std::uint32_t length;
    std::uint32_t timeoutSeconds;
  };
  // MODE SENSE(6) with 30 asks for 42 bytes and MODE SENSE(10) for 38, the page size plus the 12-
  // or 8-byte header that DriveWithPage places before the page. GET PERFORMANCE asks for 8 + 32 *
  // 16 = 520 bytes. GET CONFIGURATION, GET PERFORMANCE and SET STREAMING use 60 seconds instead.
  const Case cases[] = {
      {"INQUIRY", InquiryRequest(), 6, DataDirection::In, 56, 108000},
      {"MODE SENSE(6)", ModeSense6Request(0x2A, 30), 6, DataDirection::In, 42, 108000},
      {"MODE SENSE(10)", ModeSense10Request(0x2A, 30), 10, DataDirection::In, 38, 108000},
      {"vendor MODE SENSE(6)", VendorModeSenseRequest(), 6, DataDirection::In, 16, 108000},
      {"vendor MODE SELECT(6)", VendorModeSelectRequest(), 6, DataDirection::Out, 8, 108000},
      {"SET CD SPEED", SetCdSpeedRequest(706), 12, DataDirection::None, 0, 108000},
      {"GET CONFIGURATION", GetConfigurationRequest(), 10, DataDirection::In, 32, 60},
      {"GET PERFORMANCE", GetPerformanceRequest(), 12, DataDirection::In, 8 + 32 * 16, 60},
      {"SET STREAMING", SetStreamingRequest(), 12, DataDirection::Out, 28, 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.cdbLength, c.cdbLength) << c.name;
    EXPECT_EQ(c.request.direction, c.direction) << c.name;
    EXPECT_EQ(c.request.length, c.length) << c.name;
    EXPECT_EQ(c.request.timeoutSeconds, c.timeoutSeconds) << c.name;
  }
  // A request carries exactly the bytes its matching builder produces; one six-byte and one
  // twelve-byte command are checked.
  const drive::ScsiRequest inquiry = InquiryRequest();
  const drive::ScsiRequest streaming = SetStreamingRequest();
  EXPECT_EQ(Bytes(inquiry.Cdb().begin(), inquiry.Cdb().end()), ToBytes(BuildInquiryCdb()));
  EXPECT_EQ(Bytes(streaming.Cdb().begin(), streaming.Cdb().end()), ToBytes(BuildSetStreamingCdb()));
}

// Each factor is multiplied by 176.4 and rounded to nearest, e.g. 12 gives 2116.8, shown as 2117,
// and 6 gives 1058.4, shown as 1058.
TEST(SpeedToKbps, RoundsFactorTimes176Point4) {
  const std::pair<int, int> cases[] = {{0, 0},    {1, 176},   {2, 353},   {4, 706},   {6, 1058},
                                       {8, 1411}, {12, 2117}, {20, 3528}, {32, 5645}, {40, 7056}};
  for (auto [factor, kbps] : cases) {
    EXPECT_EQ(SpeedToKbps(factor), kbps) << factor;
    // Integer division of the rounded rate by kKbpsPerFactor must give the factor back, so
    // rounding never moves a rate to a neighbouring factor.
    EXPECT_EQ(SpeedToKbps(factor) / kKbpsPerFactor, factor) << "shown factor of " << factor;
  }
}

// Only spaces are stripped from the end: a tab stops the trim, so X-space-tab-space loses just its
// last space and "DVD" plus tab is unchanged, while leading blanks stay.
TEST(TrimRight, RemovesTrailingBlanksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"PLEXTOR ", "PLEXTOR"}, {"    ", ""},       {"", ""},          {"CD-ROM", "CD-ROM"},
      {" A  ", " A"},          {"DVD\t", "DVD\t"}, {"X \t ", "X \t"},
  };
  for (auto [in, out] : cases) {
    std::string text = in;
    // TrimRight edits in place and returns a reference to the same string, checked by comparing
    // addresses.
    EXPECT_EQ(&TrimRight(text), &text);
    EXPECT_EQ(text, out) << '"' << in << '"';
  }
}

// Every model name is 16 characters ending in two spaces, and no entry in a speed-code row exceeds
// entry 6, so code 6 gives that model's highest factor.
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
