// Identification from hand-made answers: the port's inquiry list (including
// malformed and cyclic lists) and answers that came back with a failure.
#include <gtest/gtest.h>

#include <functional>

#include "commands/drive_commands.h"
#include "drive/fake_platform.h"

namespace tachyra::commands {
namespace {

namespace p = tachyra::platform;
using testing::FakePlatform;
using testing::InquiryBytes;
using testing::PortAnswer;

// Each test gets a fresh fake platform, a transport over it and DriveCommands over the transport;
// strings receives what InquiryDrive reads.
struct PortFixture : ::testing::Test {
  // Discovery with one CD-ROM letter and port 0 answering `portAnswer`.
  int Discover(std::vector<std::uint8_t> portAnswer) {
    fake.AddCdLetter('E', 10, 0, 1);
    // Port 0 is registered under key 20, the same key whose ioctl answer the malformed-list test
    // later replaces; InitScsi then runs discovery, which the tests expect to return 1.
    fake.AddPort(0, 20, std::move(portAnswer));
    return transport.InitScsi();
  }
  FakePlatform fake;
  drive::ScsiTransport transport{fake};
  DriveCommands commands{transport};
  InquiryStrings strings;
};

TEST_F(PortFixture, SecondLogicalUnitOfATargetIsFound) {
  // Target 0 holds a disk, and target 1 holds a tape (type 1) followed by a type 5 entry; the
  // lookup for target 1 must skip the tape and take the later entry.
  ASSERT_EQ(Discover(PortAnswer({{0, InquiryBytes(0, "DISKCO", "DISK", "0001")},
                                 {1, InquiryBytes(1, "TAPECO", "TAPE", "1.00")},
                                 {1, InquiryBytes(5, "PLEXTOR", "CD-ROM PX-40TS", "1.10")}})),
            1);
  // Discovery calls are dropped, so the check below sees only what InquiryDrive does.
  fake.calls.clear();
  EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 1);
  // Fields keep their fixed widths of 8, 16 and 4 with trailing spaces; nothing is trimmed here.
  EXPECT_EQ(strings.vendor, "PLEXTOR ");
  EXPECT_EQ(strings.product, "CD-ROM PX-40TS  ");
  EXPECT_EQ(strings.revision, "1.10");
  // Identification reads the port's list; nothing goes to the drive.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"GetInquiryData"});
  EXPECT_TRUE(fake.passThroughs.empty());
}

TEST_F(PortFixture, NoCdDeviceAtTheTarget) {
  Discover(PortAnswer({{1, InquiryBytes(1, "TAPECO", "TAPE", "1.00")},
                       {2, InquiryBytes(5, "OTHER", "CD", "2.00")}}));
  EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 0);
  EXPECT_EQ(strings.vendor, "TAPECO  ");  // the entry that was looked at
  // Target 7 has no entry at all, so every string is cleared rather than left from the previous
  // lookup.
  EXPECT_EQ(commands.InquiryDrive(0, 7, strings), 0);
  EXPECT_EQ(strings.vendor, "");
  EXPECT_EQ(strings.product, "");
}

TEST_F(PortFixture, HostAdapterWithoutPortAsksNothing) {
  Discover(PortAnswer({{1, InquiryBytes(5, "A", "B", "C")}}));
  fake.calls.clear();
  // Only adapter 0 has a port; adapters 1 and 200 return 0 before any platform call, so no list is
  // fetched.
  EXPECT_EQ(commands.InquiryDrive(1, 1, strings), 0);
  EXPECT_EQ(commands.InquiryDrive(200, 1, strings), 0);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(PortFixture, MalformedListsEndTheWalkInsideTheAnswer) {
  namespace bus = p::adapter_bus_info;
  namespace entry = p::inquiry_data_entry;
  const auto good = PortAnswer({{1, InquiryBytes(5, "VENDOR", "PRODUCT", "REV")}});
  const std::size_t first = bus::BusData + bus::BusDataSize;  // where the entry starts
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  // Each spoiled answer must end the walk with no match and no read outside the answer. An offset
  // leaving only 4 bytes is too short for an entry, and a huge data length points past the end.
  const Case cases[] = {
      {"list offset past the answer",
       [&](auto& a) { p::putLe32(a, bus::BusData + bus::InquiryDataOffset, 5000); }},
      {"list offset near the end",
       [&](auto& a) { p::putLe32(a, bus::BusData + bus::InquiryDataOffset, std::uint32_t(a.size() - 4)); }},
      {"inquiry data length past the answer",
       [&](auto& a) { p::putLe32(a, first + entry::InquiryDataLength, 0xFFFFFFF0u); }},
      {"no buses", [&](auto& a) { a[bus::NumberOfBuses] = 0; }},
      {"answer shorter than its header", [&](auto& a) { a.resize(6); }},
      {"entry on the second bus only",
       [&](auto& a) {
         // Raising the bus count to two with the first bus's list offset zeroed must still give no
         // match for target 1.
         a[bus::NumberOfBuses] = 2;
         p::putLe32(a, bus::BusData + bus::InquiryDataOffset, 0);
       }},
  };
  for (const auto& c : cases) {
    // A new fake per case keeps one spoiled answer from leaking into the next.
    FakePlatform fake;
    drive::ScsiTransport transport{fake};
    DriveCommands commands{transport};
    auto answer = good;
    c.spoil(answer);
    fake.AddCdLetter('E', 10, 0, 1);
    // Discovery runs on an empty list so it succeeds; the spoiled answer is then stored under key
    // 20 and read when InquiryDrive fetches the list again.
    fake.AddPort(0, 20, PortAnswer({}));
    ASSERT_EQ(transport.InitScsi(), 1);
    fake.ioctlAnswers[20] = answer;
    InquiryStrings strings;
    EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 0) << c.name;
    EXPECT_EQ(strings.vendor, "") << c.name;
  }
}

TEST_F(PortFixture, CyclicListEnds) {
  auto answer = PortAnswer({{3, InquiryBytes(1, "A", "B", "C")}, {4, InquiryBytes(1, "D", "E", "F")}});
  // The second entry points back at the first.
  const std::size_t first = p::adapter_bus_info::BusData + p::adapter_bus_info::BusDataSize;
  // The first entry's next-offset gives where the second entry starts; writing the first entry's
  // position there closes the loop.
  const std::size_t second = p::getLe32(answer, first + p::inquiry_data_entry::NextInquiryDataOffset);
  p::putLe32(answer, second + p::inquiry_data_entry::NextInquiryDataOffset, std::uint32_t(first));
  Discover(answer);
  // Target 1 is not in the list, so the walk must stop at the repeat instead of circling. Target 4
  // is found but has type 1, so the call returns 0, while vendor shows the walk reached that
  // entry.
  EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 0);
  EXPECT_EQ(commands.InquiryDrive(0, 4, strings), 0);
  EXPECT_EQ(strings.vendor, "D       ");
}

TEST_F(PortFixture, ShortInquiryDataGivesShortStrings) {
  auto data = InquiryBytes(5, "VENDOR", "PRODUCT", "REV");
  // Twenty bytes hold the whole vendor field and four product bytes, so product is cut to PROD and
  // revision is empty, yet the entry still counts as found.
  data.resize(20);  // vendor and part of the product only
  Discover(PortAnswer({{1, data}}));
  EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 1);
  EXPECT_EQ(strings.vendor, "VENDOR  ");
  EXPECT_EQ(strings.product, "PROD");
  EXPECT_EQ(strings.revision, "");
}

// ---- Answers that came back with a failure ------------------------------

struct AspiFixture : ::testing::Test {
  // Sets the fake so ASPI loads, and expects InitScsi to return 1 before each test body runs.
  AspiFixture() {
    fake.aspiLoads = true;
    fake.aspiSupportInfo = 0x0101;
    EXPECT_EQ(transport.InitScsi(), 1);
  }
  // The drive fills the buffer with `fill` and ends with `status`.
  void DriveAnswers(std::uint8_t fill, std::uint8_t status) {
    // Captures fill and status by value; every byte of the command's buffer is overwritten, and
    // the status is both stored in the SRB and returned.
    fake.aspiSend = [=](p::SRB_ExecSCSICmd& srb) {
      std::fill(srb.SRB_BufPointer.begin(), srb.SRB_BufPointer.end(), fill);
      srb.SRB_Status = status;
      return std::uint32_t{status};
    };
  }
  FakePlatform fake;
  drive::ScsiTransport transport{fake};
  DriveCommands commands{transport};
};

TEST_F(AspiFixture, FailedInquiryLeavesEmptyStrings) {
  // Strings start with old values to show that a failed INQUIRY clears them instead of keeping
  // stale text.
  InquiryStrings strings{"OLDVEND ", "OLD PRODUCT     ", "OLD "};
  DriveAnswers(5, p::SS_ERR);
  EXPECT_EQ(commands.InquiryDrive(0, 0, strings), 0);
  EXPECT_EQ(strings.vendor, "");
  EXPECT_EQ(strings.product, "");
  EXPECT_EQ(strings.revision, "");
}

TEST_F(AspiFixture, FailedReadsUseNoAnswerByte) {
  DriveAnswers(0x08, p::SS_ERR);  // every byte claims DVD and a high speed
  EXPECT_EQ(commands.GetDriveTypeText(0, 0), "CD-ROM Reader");
  // Starting at -1 shows the failing call still writes both outputs, as zero.
  int maximum = -1, current = -1;
  EXPECT_NE(commands.GetReadSpeed(0, 0, maximum, current), 1);
  EXPECT_EQ(maximum, 0);
  EXPECT_EQ(current, 0);
}

// A drive answering INQUIRY with `inquiry` and every mode sense with `page`
// placed behind the header that command carries.
void DriveWithPage(FakePlatform& fake, std::vector<std::uint8_t> inquiry, std::vector<std::uint8_t> page) {
  // Data goes after the header each command carries: offset 0 for INQUIRY (0x12), 8 for MODE
  // SENSE(10) (0x5A) and 12 for anything else. std::min limits the copy to the space left after
  // that offset.
  fake.aspiSend = [=](p::SRB_ExecSCSICmd& srb) {
    const auto buffer = srb.SRB_BufPointer;
    const std::uint8_t opcode = srb.CDBByte[0];
    const std::size_t at = opcode == 0x12 ? 0 : opcode == 0x5A ? 8 : 12;
    const auto& bytes = opcode == 0x12 ? inquiry : page;
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size() - at), buffer.begin() + at);
    srb.SRB_Status = p::SS_COMP;
    return std::uint32_t{p::SS_COMP};
  };
}

TEST_F(AspiFixture, ReadSpeedEdgesOfBothPaths) {
  struct Case {
    const char* name;
    const char* product;
    std::uint8_t speedCodeOrSpeedHigh;  // page byte 2 (vendor) or current speed high byte (MMC)
    int status, maximum, current;
  };
  // MMC cases read the maximum from page bytes 8 and 9 (0x1B90 = 7056) and the current from bytes
  // 14 and 15, so high byte 0x0B gives 0x0B00; a current of 0 makes the call return 0. PX models
  // take the current from the vendor code, so for PX-6XCS code 1 gives 0 and code 3 gives 1058,
  // and code 9 gives the maximum.
  const Case cases[] = {
      // The MMC page says current 0: the drive has no speed to show.
      {"MMC drive without current speed", "DVD-ROM XY-1", 0, 0, 0x1B90, 0},
      {"MMC drive", "DVD-ROM XY-1", 0x0B, 1, 0x1B90, 0x0B00},
      // Codes above 6 mean the drive's maximum.
      {"vendor code 9", "CD-ROM PX-40TS  ", 9, 1, 7056, 7056},
      {"vendor code without speed", "CD-ROM PX-6XCS  ", 1, 1, 1058, 0},
      {"vendor code 3", "CD-ROM PX-6XCS  ", 3, 1, 1058, 1058},
  };
  fake.version.dwPlatformId = p::VER_PLATFORM_OTHER;  // MODE SENSE(10) header of 8 bytes
  for (const auto& c : cases) {
    std::vector<std::uint8_t> page(30, 0);
    page[0] = 0x2A;
    page[8] = 0x1B;  // maximum 7056 (0x1B90)
    page[9] = 0x90;
    page[14] = c.speedCodeOrSpeedHigh;
    // PX products get a vendor page instead, with page code 0x31 and the speed code in byte 2.
    if (std::string_view(c.product).starts_with("CD-ROM PX")) page = {0x31, 0x02, c.speedCodeOrSpeedHigh, 0};
    DriveWithPage(fake, InquiryBytes(5, "PLEXTOR ", c.product, "1.00"), page);
    int maximum = -1, current = -1;
    EXPECT_EQ(commands.GetReadSpeed(0, 0, maximum, current), c.status) << c.name;
    EXPECT_EQ(maximum, c.maximum) << c.name;
    EXPECT_EQ(current, c.current) << c.name;
  }
}

TEST_F(AspiFixture, ModeSenseBufferTooSmallIsNotSent) {
  std::array<std::uint8_t, 41> small{};
  fake.srbs.clear();
  // Both calls refuse a 41-byte buffer with -1 before any SRB is sent. For MODE SENSE(6), 42 bytes
  // (the 30-byte page plus its 12-byte header) are enough, and the whole buffer length is passed
  // on.
  EXPECT_EQ(commands.ModeSense10(0, 0, 0x2A, 30, small), -1);
  EXPECT_EQ(commands.ModeSense6(0, 0, 0x2A, 30, small), -1);
  EXPECT_TRUE(fake.srbs.empty());
  std::array<std::uint8_t, 42> enough{};
  EXPECT_EQ(commands.ModeSense6(0, 0, 0x2A, 30, enough), 1);
  ASSERT_EQ(fake.srbs.size(), 1u);
  EXPECT_EQ(fake.srbs[0].SRB_BufLen, 42u);
}

}  // namespace
}  // namespace tachyra::commands
