// Identification, mode pages, drive kind, vendor models and read speed on the
// emulated drive bay, over both transports.
#include <gtest/gtest.h>

#include "commands/drive_commands.h"
#include "drive/bay.h"

namespace tachyra::commands {
namespace {

namespace p = tachyra::platform;
using testing::Bay;
using testing::ScenarioText;

constexpr const char* kAspi = R"({"status": 1, "adapters": 2})";

// One drive at 1:2 (letter E), with `fields` added to its JSON object.
std::string OneDrive(const std::string& fields) {
  return R"({"letter": "E", "port": 1, "target": 2, "speeds": [706, 1411, 2822, 5645, 7056])" +
         (fields.empty() ? std::string() : ", " + fields) + "}";
}

struct CommandBay : Bay {
  using Bay::Bay;
  DriveCommands commands{transport};
  // The CDBs and data the drives received, in order.
  std::vector<std::vector<std::uint8_t>> Cdbs() const {
    std::vector<std::vector<std::uint8_t>> cdbs;
    for (const auto& r : platform.Requests()) cdbs.push_back(r.cdb);
    return cdbs;
  }
};

// ---- Identification -----------------------------------------------------

TEST(ScenarioInquiry, OnlyDeviceTypeFiveIsACdDevice) {
  const std::pair<int, int> types[] = {{0x05, 1}, {0x00, 0}, {0x01, 0}, {0x25, 0}, {0x7F, 0}};
  for (const char* aspi : {kAspi, "null"}) {
    for (auto [type, expected] : types) {
      CommandBay bay(ScenarioText("linux", aspi, OneDrive("\"deviceType\": " + std::to_string(type))));
      InquiryStrings strings;
      EXPECT_EQ(bay.commands.InquiryDrive(1, 2, strings), expected) << aspi << " type " << type;
    }
  }
}

TEST(ScenarioInquiry, StringsComeUntrimmedOverBothTransports) {
  for (const char* aspi : {kAspi, "null"}) {
    CommandBay bay(ScenarioText(
        "linux", aspi, OneDrive(R"("vendor": "PLEXTOR ", "product": "CD-ROM PX-40TS", "revision": "1.04")")));
    InquiryStrings strings;
    ASSERT_EQ(bay.commands.InquiryDrive(1, 2, strings), 1) << aspi;
    EXPECT_EQ(strings.vendor, "PLEXTOR ");
    EXPECT_EQ(strings.product, "CD-ROM PX-40TS  ");
    EXPECT_EQ(strings.revision, "1.04");
    EXPECT_EQ(TrimRight(strings.vendor), "PLEXTOR");
    // Nobody at another address.
    EXPECT_EQ(bay.commands.InquiryDrive(1, 3, strings), 0) << aspi;
    EXPECT_EQ(strings.vendor, "");
  }
}

TEST(ScenarioInquiry, FailedInquiryGivesNoStrings) {
  CommandBay bay(ScenarioText("linux", kAspi, OneDrive(R"("vendor": "ACME", "fail": [{"opcode": 18}])")));
  InquiryStrings strings{"STALE   ", "STALE", "OLD"};
  EXPECT_EQ(bay.commands.InquiryDrive(1, 2, strings), 0);
  EXPECT_EQ(strings.vendor, "");
  EXPECT_EQ(strings.product, "");
  EXPECT_EQ(strings.revision, "");
}

TEST(ScenarioInquiry, PassThroughDeviceWithoutLetterIsFoundButUnreachable) {
  CommandBay bay(ScenarioText("linux", "null",
                              OneDrive("") + R"(, {"port": 1, "target": 5, "capabilities": [8, 2], "speeds": [706]})"));
  InquiryStrings strings;
  EXPECT_EQ(bay.commands.InquiryDrive(1, 5, strings), 1);
  EXPECT_EQ(bay.commands.GetDriveTypeText(1, 5), "CD-ROM Reader");
  EXPECT_EQ(bay.commands.SetReadSpeed(1, 5, 706), -1);
  EXPECT_EQ(bay.platform.Drive(1).CommandCount(0xBB), 0u);
  // A host adapter number beyond the ports kept.
  EXPECT_EQ(bay.commands.InquiryDrive(2, 2, strings), 0);
  EXPECT_EQ(bay.commands.InquiryDrive(9, 2, strings), 0);
}

// ---- Mode pages and drive kind ------------------------------------------

TEST(ScenarioModeSense, NtFamilySkipsFourHeaderBytesOthersEight) {
  std::array<std::uint8_t, 42> other{}, nt{};
  CommandBay linuxBay(ScenarioText("linux", kAspi, OneDrive(R"("capabilities": [59, 55])")));
  CommandBay ntBay(ScenarioText("nt5", kAspi, OneDrive(R"("capabilities": [59, 55])")));
  ASSERT_EQ(linuxBay.commands.ModeSense10(1, 2, 0x2A, 30, other), 1);
  ASSERT_EQ(ntBay.commands.ModeSense10(1, 2, 0x2A, 30, nt), 1);
  EXPECT_EQ(other[0] & 0x3F, 0x2A);  // the page starts the result
  EXPECT_EQ(other[3], 55);
  // The same answer, taken 4 bytes earlier.
  for (std::size_t i = 0; i + 4 < 30; ++i) EXPECT_EQ(nt[i + 4], other[i]) << i;
  EXPECT_EQ(ntBay.Cdbs(), (std::vector<std::vector<std::uint8_t>>{{0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 30, 0}}));
  EXPECT_EQ(ntBay.platform.Requests()[0].length, 38u);
}

TEST(ScenarioModeSense, FallsBackToModeSense6) {
  CommandBay bay(ScenarioText("linux", kAspi, OneDrive(R"("capabilities": [8, 1], "modeSense10": false)")));
  std::array<std::uint8_t, 42> page{};
  EXPECT_EQ(bay.commands.ModeSense10(1, 2, 0x2A, 30, page), 1);
  EXPECT_EQ(page[0] & 0x3F, 0x2A);  // 12 bytes into the MODE SENSE(6) answer
  EXPECT_EQ(page[2], 8);
  EXPECT_EQ(page[3], 1);
  ASSERT_EQ(bay.platform.Requests().size(), 2u);
  EXPECT_NE(bay.platform.Requests()[0].status, 1);
  EXPECT_EQ(bay.platform.Requests()[1].cdb, (std::vector<std::uint8_t>{0x1A, 0, 0x2A, 0, 30, 0}));
  EXPECT_EQ(bay.platform.Requests()[1].length, 42u);
  EXPECT_EQ(bay.commands.GetDriveTypeText(1, 2), "CD-R Recorder");
}

TEST(ScenarioDriveKind, FirstMatchingCapabilityNamesTheDrive) {
  struct Case {
    const char* capabilities;
    const char* extra;
    const char* text;
  };
  const Case cases[] = {
      {"[0, 19]", "", "CD-R(W) Rewriter"},
      {"[0, 17]", "", "CD-R Recorder"},
      {"[0, 48]", "", "DVD-R Recorder"},
      {"[0, 32]", "", "DVD-RAM Rewriter"},
      {"[8, 0]", "", "DVD-ROM Reader"},
      {"[3, 0]", "", "CD-ROM Reader"},
      {"[8, 2]", R"(, "fail": [{"opcode": 90}, {"opcode": 26}])", "CD-ROM Reader"},  // page unreadable
  };
  for (const char* aspi : {kAspi, "null"}) {
    for (const auto& c : cases) {
      CommandBay bay(ScenarioText("linux", aspi, OneDrive(std::string("\"capabilities\": ") + c.capabilities + c.extra)));
      EXPECT_EQ(bay.commands.GetDriveTypeText(1, 2), c.text) << aspi << " " << c.capabilities << c.extra;
    }
  }
}

// ---- Vendor models ------------------------------------------------------

TEST(ScenarioVendorModel, MatchesTheTableByItsRules) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* revision;
    int index;
  };
  // Texts are JSON string contents.
  const Case cases[] = {
      {"PLEXTOR ", "CD-ROM PX-40TS  ", "1.04", 10},
      {"plextor ", "CD-ROM PX-40TS  ", "1.04", 10},  // vendor without regard to case
      {"PLEXTOR ", "cd-rom PX-40TS  ", "1.04", -1},  // the prefix is case-sensitive
      {"PLEXTOR ", "CD-ROM px-12ts  ", "1.00", 6},   // the model is not
      {"PLEXTOR ", "CD-ROM PX-40TS  ", "1.10", 12},
      {"PLEXTOR ", "CD-ROM PX-40TS  ", "1.01", 10},
      {"PLEXTOR ", "CD-ROM PX-40TW  ", "1.10", 11},
      {"PLEXTOR ", "CD-ROM PX-xxTS  ", "1.00", 12},
      {"PLEXTOR ", "CD-ROM PX-4XCH  ", "1.00", 0},
      {"PLEXTOR ", "CD-ROM PX-99TS  ", "1.00", -1},
      {"PLEXTORX", "CD-ROM PX-40TS  ", "1.04", -1},
      {R"(PLEXTOR\u0000)", "CD-ROM PX-40TS  ", "1.04", -1},     // zero byte for the blank
      {"PLEXTOR ", R"(CD-ROM PX-40TS\u0000\u0000)", "1.04", -1},  // zero bytes for padding
  };
  for (const auto& c : cases) {
    const std::string fields = std::string(R"("vendor": ")") + c.vendor + R"(", "product": ")" + c.product +
                               R"(", "revision": ")" + c.revision + "\"";
    CommandBay bay(ScenarioText("linux", kAspi, OneDrive(fields)));
    EXPECT_EQ(bay.commands.FindVendorModel(1, 2), c.index) << c.vendor << "|" << c.product << "|" << c.revision;
  }
}

// ---- Read speed ---------------------------------------------------------

TEST(ScenarioReadSpeed, MmcDriveReportsAndTakesSpeedsInKbps) {
  struct Case {
    int speed;
    std::uint8_t high, low;
    int runsAt;
  };
  const Case cases[] = {
      {1411, 0x05, 0x83, 1411},
      {0xFFFF, 0xFF, 0xFF, 7056},
      {0x10000 + 1411, 0x05, 0x83, 1411},  // only the low 16 bits go out
      {2000, 0x07, 0xD0, 1411},            // the drive picks its nearest lower speed
  };
  for (const char* aspi : {kAspi, "null"}) {
    for (const auto& c : cases) {
      CommandBay bay(ScenarioText("linux", aspi, OneDrive(R"("currentSpeed": 2822)")));
      int maximum = 0, current = 0;
      ASSERT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1) << aspi;
      EXPECT_EQ(maximum, 7056);
      EXPECT_EQ(current, 2822);
      bay.platform.ClearRequests();
      EXPECT_EQ(bay.commands.SetReadSpeed(1, 2, c.speed), 1) << aspi << " " << c.speed;
      // INQUIRY (over ASPI only: pass-through reads the port's list), then SET CD SPEED.
      const auto cdbs = bay.Cdbs();
      ASSERT_EQ(cdbs.size(), bay.transport.state().UsePassThrough ? 1u : 2u);
      EXPECT_EQ(cdbs.front()[0], bay.transport.state().UsePassThrough ? 0xBB : 0x12);
      EXPECT_EQ(cdbs.back(), (std::vector<std::uint8_t>{0xBB, 0, c.high, c.low, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(bay.platform.Requests().back().length, 0u);
      ASSERT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
      EXPECT_EQ(current, c.runsAt) << aspi << " " << c.speed;
    }
  }
}

TEST(ScenarioReadSpeed, ReadCostsInquiryAndModeSenseThreeWithFallback) {
  for (bool modeSense10 : {true, false}) {
    CommandBay bay(ScenarioText("linux", kAspi,
                                OneDrive(std::string("\"modeSense10\": ") + (modeSense10 ? "true" : "false"))));
    int maximum = 0, current = 0;
    EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
    EXPECT_EQ(current, 7056);
    EXPECT_EQ(bay.platform.Requests().size(), modeSense10 ? 2u : 3u);
  }
}

TEST(ScenarioReadSpeed, VendorModelsGetASpeedCode) {
  constexpr const char* kPx40 = R"("speedCodes": [1, 2, 4, 8, 0, 20, 40])";
  struct Case {
    const char* product;
    const char* revision;
    const char* codes;
    int speed;
    std::uint8_t code;
    bool accepted;  // the drive refuses codes without a speed
  };
  const Case cases[] = {
      {"CD-ROM PX-12TS  ", "1.00", R"("speedCodes": [1, 2, 4, 8, 0, 12, 12])", 2117, 5, true},
      {"CD-ROM PX-40TS  ", "1.04", kPx40, 2117, 0xFF, false},  // 12X is not in that row
      {"CD-ROM PX-40TS  ", "1.04", kPx40, 7056, 6, true},
      {"CD-ROM PX-40TS  ", "1.04", kPx40, 20 * 177, 5, true},  // a probe of 20X
      {"CD-ROM PX-40TS  ", "1.04", kPx40, 0xFFFF, 0xFF, false},
      {"CD-ROM PX-4XCH  ", "1.00", R"("speedCodes": [1, 2, 4, 0, 0, 0, 4])", 706, 2, true},  // lower code wins
      {"CD-ROM PX-4XCH  ", "1.00", R"("speedCodes": [1, 2, 4, 0, 0, 0, 4])", 100, 3, false},
      {"CD-ROM PX-6XCS  ", "1.00", R"("speedCodes": [1, 0, 4, 6, 0, 0, 6])", 100, 1, false},
      {"CD-ROM PX-8XCS  ", "1.00", R"("speedCodes": [1, 2, 4, 8, 0, 0, 8])", 100, 4, false},
      {"CD-ROM PX-40TS  ", "1.10", R"("speedCodes": [0, 0, 4, 8, 0, 32, 40])", 100, 0, false},
  };
  for (const char* aspi : {kAspi, "null"}) {
    for (const auto& c : cases) {
      const std::string fields = std::string(R"("vendor": "PLEXTOR", "product": ")") + c.product +
                                 R"(", "revision": ")" + c.revision + "\", " + c.codes;
      CommandBay bay(ScenarioText("linux", aspi, OneDrive(fields)));
      const std::string name = std::string(aspi) + " " + c.product + c.revision + " " + std::to_string(c.speed);
      EXPECT_EQ(bay.commands.SetReadSpeed(1, 2, c.speed) == 1, c.accepted) << name;
      const auto& requests = bay.platform.Requests();
      ASSERT_EQ(requests.size(), bay.transport.state().UsePassThrough ? 1u : 2u) << name;
      EXPECT_EQ(requests.back().cdb, (std::vector<std::uint8_t>{0x15, 0, 0, 0, 8, 0})) << name;
      EXPECT_EQ(requests.back().dataOut, (std::vector<std::uint8_t>{0, 0, 0, 0, 0x31, 2, c.code, 0})) << name;
    }
  }
}

TEST(ScenarioReadSpeed, VendorModelReportsItsSpeedCodeInKbps) {
  CommandBay bay(ScenarioText("linux", "null",
                              OneDrive(R"("vendor": "PLEXTOR", "product": "CD-ROM PX-40TS", "revision": "1.04",
                                          "currentSpeed": 3528, "speedCodes": [1, 2, 4, 8, 0, 20, 40])")));
  int maximum = 0, current = 0;
  EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
  EXPECT_EQ(maximum, 7056);
  EXPECT_EQ(current, 3528);
  EXPECT_EQ(bay.Cdbs().back(), (std::vector<std::uint8_t>{0x1A, 0, 0x31, 0, 16, 0}));
  ASSERT_EQ(bay.commands.SetReadSpeed(1, 2, 706), 1);
  EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
  EXPECT_EQ(current, 706);
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 706);
}

}  // namespace
}  // namespace tachyra::commands
