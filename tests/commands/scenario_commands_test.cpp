// Identification, mode pages, drive kind, vendor models and read speed on the
// emulated drive bay, over both transports.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bay.h"
#include "commands/drive_commands.h"
#include "platform/bytes.h"

namespace tachyra::commands {
namespace {

namespace p = tachyra::platform;
using testing::Bay;
using testing::ScenarioText;

// JSON for the ASPI layer, given as the second scenario argument. Most tests loop over this and
// "null", so each case runs once with ASPI present and once without it.
constexpr const char* kAspi = R"({"status": 1, "adapters": 2})";

// One drive at 1:2 (letter E), with `fields` added to its JSON object.
std::string OneDrive(const std::string& fields) {
  // With empty `fields` no trailing comma is added, so the object stays valid JSON. When no
  // currentSpeed is given, the tests expect 7056, the last listed speed, as both maximum and
  // current.
  return R"({"letter": "E", "port": 1, "target": 2, "speeds": [706, 1411, 2822, 5645, 7056])" +
         (fields.empty() ? std::string() : ", " + fields) + "}";
}

// ---- Identification -----------------------------------------------------

TEST(ScenarioInquiry, OnlyDeviceTypeFiveIsACdDevice) {
  // Each pair is (peripheral byte, expected InquiryDrive result). 0x25 holds type 5 in its low
  // five bits but has a nonzero qualifier in the top three, and it must still give 0. So the whole
  // byte decides, not only the type field.
  const std::pair<int, int> types[] = {{0x05, 1}, {0x00, 0}, {0x01, 0}, {0x25, 0}, {0x7F, 0}};
  for (const char* aspi : {kAspi, "null"}) {
    for (auto [type, expected] : types) {
      // A fresh bay for each type and transport, so no answer or state carries over from the
      // previous case.
      Bay bay(ScenarioText("linux", aspi, OneDrive("\"deviceType\": " + std::to_string(type))));
      InquiryStrings strings;
      EXPECT_EQ(bay.commands.InquiryDrive(1, 2, strings), expected) << aspi << " type " << type;
    }
  }
}

TEST(ScenarioInquiry, StringsComeUntrimmedOverBothTransports) {
  for (const char* aspi : {kAspi, "null"}) {
    Bay bay(ScenarioText(
        "linux", aspi, OneDrive(R"("vendor": "PLEXTOR ", "product": "CD-ROM PX-40TS", "revision": "1.04")")));
    InquiryStrings strings;
    ASSERT_EQ(bay.commands.InquiryDrive(1, 2, strings), 1) << aspi;
    EXPECT_EQ(strings.vendor, "PLEXTOR ");
    // "CD-ROM PX-40TS" has 14 characters and the product field is 16 wide, so it comes back with
    // two trailing blanks.
    EXPECT_EQ(strings.product, "CD-ROM PX-40TS  ");
    EXPECT_EQ(strings.revision, "1.04");
    // TrimRight removes only trailing blanks; the vendor's own padding blank is what disappears
    // here.
    EXPECT_EQ(TrimRight(strings.vendor), "PLEXTOR");
    // Nobody at another address.
    EXPECT_EQ(bay.commands.InquiryDrive(1, 3, strings), 0) << aspi;
    // A miss clears the strings rather than leaving the previous drive's values in them.
    EXPECT_EQ(strings.vendor, "");
  }
}

TEST(ScenarioInquiry, FailedInquiryGivesNoStrings) {
  Bay bay(ScenarioText("linux", kAspi, OneDrive(R"("vendor": "ACME", "fail": [{"opcode": 18}])")));
  // The stale values show that a failed INQUIRY (opcode 18) empties every field instead of leaving
  // them untouched.
  InquiryStrings strings{"STALE   ", "STALE", "OLD"};
  EXPECT_EQ(bay.commands.InquiryDrive(1, 2, strings), 0);
  EXPECT_EQ(strings.vendor, "");
  EXPECT_EQ(strings.product, "");
  EXPECT_EQ(strings.revision, "");
}

TEST(ScenarioInquiry, PassThroughDeviceWithoutLetterIsFoundButUnreachable) {
  Bay bay(ScenarioText("linux", "null",
                              OneDrive("") + R"(, {"port": 1, "target": 5, "capabilities": [8, 2], "speeds": [706]})"));
  InquiryStrings strings;
  EXPECT_EQ(bay.commands.InquiryDrive(1, 5, strings), 1);
  // In the mode-sense test, capabilities [8, 2] name a CD-R(W) Rewriter. Here the plain reader
  // text comes back for a device that has no letter.
  EXPECT_EQ(bay.commands.GetDriveTypeText(1, 5), "CD-ROM Reader");
  // -1, not 0, is what an address gets when it was found but cannot be reached; no SET CD SPEED
  // (0xBB) arrives at Drive(1), the second scenario drive.
  EXPECT_EQ(bay.commands.SetReadSpeed(1, 5, 706), -1);
  EXPECT_EQ(bay.platform.Drive(1).CommandCount(0xBB), 0u);
  // A host adapter number beyond the ports kept.
  EXPECT_EQ(bay.commands.InquiryDrive(2, 2, strings), 0);
  // Both a near and a far out-of-range adapter number give 0.
  EXPECT_EQ(bay.commands.InquiryDrive(9, 2, strings), 0);
}

// ---- Drive letters that no port names -------------------------------------

// Two CD-ROM letters at 2:0 and 2:1 under a system where no port device
// opens: each drive is identified by an INQUIRY sent through its letter.
TEST(ScenarioLetters, WithoutPortsEachDriveIsAskedThroughItsLetter) {
  const std::string drives =
      R"({"letter": "D", "port": 2, "target": 0, "vendor": "QEMU", "product": "QEMU CD-ROM", "speeds": [8800]},)"
      R"({"letter": "E", "port": 2, "target": 1, "vendor": "QEMU", "product": "QEMU DVD-ROM", "speeds": [704]})";
  Bay bay(ScenarioText("nt6", "null", drives, R"("portsOpen": false)"));
  // Two drives are found even though no port device opens, so discovery counted the drive letters.
  EXPECT_EQ(bay.found, 2) << "the letters, not the ports";
  InquiryStrings strings;
  EXPECT_EQ(bay.commands.InquiryDrive(2, 1, strings), 1);
  EXPECT_EQ(strings.product, "QEMU DVD-ROM    ");
  EXPECT_EQ(bay.commands.InquiryDrive(2, 0, strings), 1);
  // "QEMU CD-ROM" is 11 characters, padded with five blanks to the 16-byte product field.
  EXPECT_EQ(strings.product, "QEMU CD-ROM     ");
  EXPECT_EQ(bay.commands.InquiryDrive(2, 2, strings), 0);
  EXPECT_EQ(bay.commands.InquiryDrive(0, 0, strings), 0);
  // INQUIRY went to each drive; nothing else was sent.
  EXPECT_EQ(bay.Cdbs(), (std::vector<std::vector<std::uint8_t>>{{0x12, 0, 0, 0, 56, 0}, {0x12, 0, 0, 0, 56, 0}}));
  EXPECT_EQ(bay.platform.Drive(1).CommandCount(0x12), 1u);
}

// Two letters that answer the same address, as under Wine for drives on
// different hosts: the later letter keeps it, the earlier one takes the next
// free target of that port, and both are listed and reachable. Whether or
// not the ports open, a moved drive is identified through its letter.
TEST(ScenarioLetters, LettersAnsweringOneAddressAreAllReachable) {
  const std::string drives =
      R"({"letter": "D", "port": 0, "target": 0, "reportsAddress": [2, 0], "vendor": "FIRST", "speeds": [8800]},)"
      R"({"letter": "E", "port": 1, "target": 0, "reportsAddress": [2, 0], "vendor": "SECOND", "speeds": [704]},)"
      R"({"letter": "F", "port": 2, "target": 1, "vendor": "THIRD", "speeds": [1411]})";
  for (const char* ports : {R"("portsOpen": false)", R"("portsOpen": true)"}) {
    Bay bay(ScenarioText("nt6", "null", drives, ports));
    // AddressMap is indexed by port * 16 + target, and its entries are scenario drive indices (0 =
    // D, 1 = E, 2 = F, per the messages).
    const auto& map = bay.transport.state().AddressMap;
    EXPECT_EQ(map[2 * 16 + 0], 1) << ports << ": E, the later letter, keeps 2:0";
    EXPECT_EQ(map[2 * 16 + 1], 2) << ports << ": F keeps its own address";
    // 2:0 is held by E and 2:1 by F, so D lands on 2:2, the first free target of port 2.
    EXPECT_EQ(map[2 * 16 + 2], 0) << ports << ": D moves to the next free target";
    InquiryStrings strings;
    EXPECT_EQ(bay.commands.InquiryDrive(2, 2, strings), 1) << ports;
    // "FIRST" is padded with three blanks to the 8-byte vendor field.
    EXPECT_EQ(strings.vendor, "FIRST   ") << ports;
    EXPECT_EQ(bay.commands.SetReadSpeed(2, 2, 0xFFFF), 1) << ports;
    // The command sent to the moved address 2:2 must reach Drive(0), D's own drive. The next check
    // confirms the same for E at 2:0.
    EXPECT_EQ(bay.platform.Drive(0).CommandCount(0xBB), 1u) << ports;
    EXPECT_EQ(bay.commands.SetReadSpeed(2, 0, 0xFFFF), 1) << ports;
    EXPECT_EQ(bay.platform.Drive(1).CommandCount(0xBB), 1u) << ports;
  }
}

// ---- Mode pages and drive kind ------------------------------------------

// The page is taken where the answer puts it, whatever the system: after
// the standard 8-byte header, or at byte 4 of an answer that has it there.
TEST(ScenarioModeSense, PageIsTakenWhereTheAnswerPutsItOnEverySystem) {
  // Every system is paired with both header layouts, so the page offset is taken from the answer
  // and not from the system name.
  for (const char* system : {"linux", "nt6", "nt5", "win9x"}) {
    for (const char* header : {"8", "4"}) {
      Bay bay(ScenarioText(system, kAspi,
                                  OneDrive(std::string(R"("capabilities": [8, 2], "modeSense10Header": )") +
                                           header)));
      // The buffer is larger than the 30 bytes requested, leaving room beyond what the page holds.
      std::array<std::uint8_t, 42> page{};
      ASSERT_EQ(bay.commands.ModeSense10(1, 2, 0x2A, 30, page), 1) << system << " " << header;
      // 0x3F masks off the two top flag bits of byte 0, leaving the page code.
      EXPECT_EQ(page[0] & 0x3F, 0x2A) << system << " " << header;
      // Bytes 2 and 3 of the page carry the scenario's capabilities pair [8, 2] unchanged.
      EXPECT_EQ(page[2], 8) << system << " " << header;
      EXPECT_EQ(page[3], 2) << system << " " << header;
      // Maximum (bytes 8-9) and current (14-15) speed: 7056 KB/s both.
      EXPECT_EQ(p::getBe16(page, 8), 7056) << system << " " << header;
      EXPECT_EQ(p::getBe16(page, 14), 7056) << system << " " << header;
      EXPECT_EQ(bay.commands.GetDriveTypeText(1, 2), "CD-R(W) Rewriter") << system << " " << header;
      // MODE SENSE(10) with 0x08 in byte 1 (no block descriptors) and the allocation length 30 in
      // byte 8.
      EXPECT_EQ(bay.Cdbs()[0], (std::vector<std::uint8_t>{0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 30, 0}));
      // Worked: 30 page bytes plus the 8-byte MODE SENSE(10) header give the 38-byte transfer.
      EXPECT_EQ(bay.platform.Requests()[0].length, 38u);
    }
  }
}

TEST(ScenarioModeSense, FallsBackToModeSense6) {
  Bay bay(ScenarioText("linux", kAspi, OneDrive(R"("capabilities": [8, 1], "modeSense10": false)")));
  std::array<std::uint8_t, 42> page{};
  EXPECT_EQ(bay.commands.ModeSense10(1, 2, 0x2A, 30, page), 1);
  EXPECT_EQ(page[0] & 0x3F, 0x2A);  // 12 bytes into the MODE SENSE(6) answer
  EXPECT_EQ(page[2], 8);
  EXPECT_EQ(page[3], 1);
  // Exactly two requests: the MODE SENSE(10) that the scenario refuses, then the MODE SENSE(6)
  // retry.
  ASSERT_EQ(bay.platform.Requests().size(), 2u);
  EXPECT_NE(bay.platform.Requests()[0].status, 1);
  // The retry asks for the same page 0x2A with the same 30 in its one-byte allocation field.
  EXPECT_EQ(bay.platform.Requests()[1].cdb, (std::vector<std::uint8_t>{0x1A, 0, 0x2A, 0, 30, 0}));
  // Worked: 30 + 12 = 42 bytes transferred, matching the 12-byte offset at which the page sits in
  // the MODE SENSE(6) answer.
  EXPECT_EQ(bay.platform.Requests()[1].length, 42u);
  // Capabilities [8, 1] give a recorder here, where [8, 2] gave a rewriter.
  EXPECT_EQ(bay.commands.GetDriveTypeText(1, 2), "CD-R Recorder");
}

TEST(ScenarioDriveKind, FirstMatchingCapabilityNamesTheDrive) {
  struct Case {
    const char* capabilities;
    const char* extra;
    const char* text;
  };
  // The second byte decides in order. 19 (bits 0, 1, 4) names a rewriter, 17 (bits 0, 4) a CD-R
  // recorder, and 48 (bits 4, 5) a DVD-R recorder, so bit 1 is tested before bit 0, bit 0 before
  // bit 4, and bit 4 before bit 5. Only when the second byte is 0 does bit 3 of the first byte
  // give a DVD-ROM reader.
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
      Bay bay(ScenarioText("linux", aspi, OneDrive(std::string("\"capabilities\": ") + c.capabilities + c.extra)));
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
  // PX-40TS maps to 10 at revisions 1.04 and 1.01 but to 12 at 1.10, so the revision takes part in
  // the match, not only vendor and product.
  for (const auto& c : cases) {
    const std::string fields = std::string(R"("vendor": ")") + c.vendor + R"(", "product": ")" + c.product +
                               R"(", "revision": ")" + c.revision + "\"";
    Bay bay(ScenarioText("linux", kAspi, OneDrive(fields)));
    // FindVendorModel gives a table index, or -1 when no row matches.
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
  // high and low are bytes 2 and 3 of SET CD SPEED. Worked: 1411 = 0x0583 gives 0x05, 0x83, and
  // 2000 = 0x07D0 gives 0x07, 0xD0.
  const Case cases[] = {
      {1411, 0x05, 0x83, 1411},
      {0xFFFF, 0xFF, 0xFF, 7056},
      {0x10000 + 1411, 0x05, 0x83, 1411},  // only the low 16 bits go out
      {2000, 0x07, 0xD0, 1411},            // the drive picks its nearest lower speed
  };
  for (const char* aspi : {kAspi, "null"}) {
    for (const auto& c : cases) {
      Bay bay(ScenarioText("linux", aspi, OneDrive(R"("currentSpeed": 2822)")));
      int maximum = 0, current = 0;
      ASSERT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1) << aspi;
      EXPECT_EQ(maximum, 7056);
      EXPECT_EQ(current, 2822);
      // Clears the GetReadSpeed requests, so only the commands of SetReadSpeed are counted below.
      bay.platform.ClearRequests();
      EXPECT_EQ(bay.commands.SetReadSpeed(1, 2, c.speed), 1) << aspi << " " << c.speed;
      // INQUIRY (over ASPI only: pass-through reads the port's list), then
      // SET CD SPEED, then GET CONFIGURATION: the drive does not stream.
      const auto cdbs = bay.Cdbs();
      const bool passThrough = bay.transport.state().UsePassThrough;
      // Over ASPI an INQUIRY comes first, so SET CD SPEED sits at index 1; over pass-through it is
      // at index 0.
      const std::size_t setAt = passThrough ? 0 : 1;
      ASSERT_EQ(cdbs.size(), setAt + 2);
      EXPECT_EQ(cdbs.front()[0], passThrough ? 0xBB : 0x12);
      // Bytes 4 and 5 always hold 0xFFFF, whatever read speed is asked for.
      EXPECT_EQ(cdbs[setAt], (std::vector<std::uint8_t>{0xBB, 0, c.high, c.low, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
      // SET CD SPEED moves no data.
      EXPECT_EQ(bay.platform.Requests()[setAt].length, 0u);
      EXPECT_EQ(cdbs.back()[0], 0x46);
      ASSERT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
      EXPECT_EQ(current, c.runsAt) << aspi << " " << c.speed;
    }
  }
}

TEST(ScenarioReadSpeed, ReadCostsInquiryAndModeSenseThreeWithFallback) {
  for (bool modeSense10 : {true, false}) {
    Bay bay(ScenarioText("linux", kAspi,
                                OneDrive(std::string("\"modeSense10\": ") + (modeSense10 ? "true" : "false"))));
    int maximum = 0, current = 0;
    EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
    EXPECT_EQ(current, 7056);
    // Worked: INQUIRY plus MODE SENSE(10) makes two requests; when MODE SENSE(10) is refused, the
    // MODE SENSE(6) retry makes three.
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
  // Each speedCodes row has seven entries, and code is the index sent for the speed. 0xFF is sent
  // when the speed has no entry, and the drive then refuses it.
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
      Bay bay(ScenarioText("linux", aspi, OneDrive(fields)));
      const std::string name = std::string(aspi) + " " + c.product + c.revision + " " + std::to_string(c.speed);
      EXPECT_EQ(bay.commands.SetReadSpeed(1, 2, c.speed) == 1, c.accepted) << name;
      const auto& requests = bay.platform.Requests();
      // Over ASPI an INQUIRY precedes the MODE SELECT; over pass-through only the MODE SELECT is
      // sent.
      ASSERT_EQ(requests.size(), bay.transport.state().UsePassThrough ? 1u : 2u) << name;
      // MODE SELECT(6) with an 8-byte parameter list in byte 4.
      EXPECT_EQ(requests.back().cdb, (std::vector<std::uint8_t>{0x15, 0, 0, 0, 8, 0})) << name;
      // A 4-byte zero header, then page 0x31 with length 2, then the speed code.
      EXPECT_EQ(requests.back().dataOut, (std::vector<std::uint8_t>{0, 0, 0, 0, 0x31, 2, c.code, 0})) << name;
    }
  }
}

TEST(ScenarioReadSpeed, VendorModelReportsItsSpeedCodeInKbps) {
  Bay bay(ScenarioText("linux", "null",
                              OneDrive(R"("vendor": "PLEXTOR", "product": "CD-ROM PX-40TS", "revision": "1.04",
                                          "currentSpeed": 3528, "speedCodes": [1, 2, 4, 8, 0, 20, 40])")));
  int maximum = 0, current = 0;
  EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
  EXPECT_EQ(maximum, 7056);
  EXPECT_EQ(current, 3528);
  // The current speed is read from vendor page 0x31 through MODE SENSE(6) with allocation length
  // 16.
  EXPECT_EQ(bay.Cdbs().back(), (std::vector<std::uint8_t>{0x1A, 0, 0x31, 0, 16, 0}));
  ASSERT_EQ(bay.commands.SetReadSpeed(1, 2, 706), 1);
  EXPECT_EQ(bay.commands.GetReadSpeed(1, 2, maximum, current), 1);
  EXPECT_EQ(current, 706);
  // The emulated drive itself now runs at 706, not just the value reported back.
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 706);
}

// ---- DVD and BD: SET STREAMING after SET CD SPEED -------------------------

std::string FixtureText(const std::string& name) {
  // If the file does not open, the stream yields nothing and the bay gets an empty text.
  std::ifstream in(std::string(TACHYRA_SCENARIOS) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScenarioStreaming, FollowsWhereSetCdSpeedDoesNot) {
  // MMC opcodes: SET CD SPEED, GET CONFIGURATION, GET PERFORMANCE, SET STREAMING and MODE
  // SENSE(10).
  constexpr std::uint8_t kBB = 0xBB, k46 = 0x46, kAC = 0xAC, kB6 = 0xB6, k5A = 0x5A;
  struct Case {
    const char* name;
    std::uint8_t target;
    int speed;
    int status;
    std::vector<std::uint8_t> opcodes;
    int runsAt;
  };
  // When the drive does not follow SET CD SPEED, GET PERFORMANCE and SET STREAMING come after GET
  // CONFIGURATION. When MODE SENSE(10) shows the drive followed, nothing more is sent; a CD
  // request at 176, below the lowest speed, is not followed, so streaming is sent and the drive
  // runs at 706.
  const Case cases[] = {
      {"DVD drive keeps its speed after SET CD SPEED", 0, 11080, 1, {kBB, k46, kAC, kB6}, 11080},
      {"between offered speeds: the one below", 0, 12000, 1, {kBB, k46, kAC, kB6}, 11080},
      {"BD drive refusing SET CD SPEED", 1, 17982, 1, {kBB, k46, kAC, kB6}, 17982},
      {"CD in a streaming drive that follows", 2, 1411, 1, {kBB, k46, k5A}, 1411},
      {"CD request below the lowest speed: not followed", 2, 176, 1, {kBB, k46, k5A, kAC, kB6}, 706},
  };
  for (const auto& c : cases) {
    Bay bay(FixtureText("dvd_streaming.json"));
    // Setting the maximum first gives every case the same starting speed. Clearing then keeps its
    // commands out of the opcode list.
    bay.commands.SetReadSpeed(0, c.target, 0xFFFF);
    bay.platform.ClearRequests();
    EXPECT_EQ(bay.commands.SetReadSpeed(0, c.target, c.speed), c.status) << c.name;
    std::vector<std::uint8_t> opcodes;
    for (const auto& cdb : bay.Cdbs()) opcodes.push_back(cdb[0]);
    EXPECT_EQ(opcodes, c.opcodes) << c.name;
    EXPECT_EQ(bay.platform.CurrentSpeed(c.target), c.runsAt) << c.name;
    int maximum = 0, current = 0;
    EXPECT_EQ(bay.commands.GetReadSpeed(0, c.target, maximum, current), 1) << c.name;
    EXPECT_EQ(current, c.runsAt) << c.name;
  }
}

TEST(ScenarioStreaming, SendsTheDescriptorAndMaximumRestoresDefaults) {
  Bay bay(FixtureText("dvd_streaming.json"));
  ASSERT_EQ(bay.commands.SetReadSpeed(0, 0, 5540), 1);
  const auto& set = bay.platform.Requests().back();
  // SET STREAMING with the 28-byte descriptor length in byte 10.
  EXPECT_EQ(set.cdb, (std::vector<std::uint8_t>{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}));
  // Start LBA 0, end LBA 0xFFFFFFFF, then read and write size 0x15A4 = 5540 KB per 0x3E8 = 1000
  // ms, which is 5540 KB/s.
  EXPECT_EQ(set.dataOut, (std::vector<std::uint8_t>{0x00, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0x00, 0x00, 0x15, 0xA4, 0, 0, 0x03, 0xE8,
                                                    0x00, 0x00, 0x15, 0xA4, 0, 0, 0x03, 0xE8}));
  ASSERT_TRUE(set.passThrough);
  // The descriptor is sent to the drive, so the pass-through direction is data out.
  EXPECT_EQ(set.passThrough->sptd.DataIn, p::SCSI_IOCTL_DATA_OUT);

  ASSERT_EQ(bay.commands.SetReadSpeed(0, 0, 0xFFFF), 1);
  const auto& maximum = bay.platform.Requests().back().dataOut;
  ASSERT_EQ(maximum.size(), 28u);
  // Maximum does not send a size; it sets the flag in byte 0 and the drive returns to 22160.
  EXPECT_EQ(maximum[0], 0x04);  // RDD: the drive's own defaults
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 22160);
}

TEST(ScenarioStreaming, NoMediumOrNoStreamingSendsNoStreaming) {
  Bay bay(FixtureText("dvd_streaming.json"));
  ASSERT_TRUE(bay.platform.ChangeMedium('E', p::emulated::Medium::None));
  // 2 marks not ready: with no medium, SET STREAMING is never sent.
  EXPECT_EQ(bay.commands.SetReadSpeed(0, 0, 5540), 2);  // not ready: no medium
  EXPECT_EQ(bay.commands.GetMedium(0, 0), Medium::None);
  for (const auto& r : bay.platform.Requests()) EXPECT_NE(r.cdb[0], 0xB6);

  // A drive with a DVD but without the feature gets SET CD SPEED only.
  Bay plain(ScenarioText("linux", "null", OneDrive(R"("medium": "dvd")")));
  EXPECT_EQ(plain.commands.SetReadSpeed(1, 2, 1411), 1);
  EXPECT_EQ(plain.commands.GetMedium(1, 2), Medium::Dvd);
  // No GET PERFORMANCE (0xAC) is sent, so the streaming path never starts without the feature.
  for (const auto& r : plain.platform.Requests()) EXPECT_NE(r.cdb[0], 0xAC);
}

TEST(ScenarioStreaming, MediumChangeReturnsTheDriveToItsMaximum) {
  Bay bay(FixtureText("dvd_streaming.json"));
  ASSERT_EQ(bay.commands.SetReadSpeed(0, 0, 5540), 1);
  ASSERT_EQ(bay.platform.CurrentSpeed(0), 5540);
  // The letter matches without regard to case; 'e' reaches drive E at 0:0.
  ASSERT_TRUE(bay.platform.ChangeMedium('e', p::emulated::Medium::Bd));
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 22160);
  EXPECT_EQ(bay.commands.GetMedium(0, 0), Medium::Bd);
  // No drive has letter Z, so the change is refused.
  EXPECT_FALSE(bay.platform.ChangeMedium('Z', p::emulated::Medium::Cd));
}

}  // namespace
}  // namespace tachyra::commands
