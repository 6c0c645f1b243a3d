// Transport discovery and command execution against a recording platform:
// request blocks byte by byte, call order, and the failures a system rarely
// shows (no event, a refused request, odd error codes).
#include "drive/scsi_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "fake_platform.h"

namespace tachyra::drive {
namespace {

namespace p = tachyra::platform;
using testing::FakePlatform;

using Bytes80 = std::array<std::uint8_t, 80>;

// Every AddressMap slot, with the expected ones set and all others -1.
std::array<std::int32_t, kAddressMapSlots> MapWith(std::vector<std::pair<int, int>> slots) {
  // Starts with every slot at -1 (no drive), then sets the listed slot-to-handle-index pairs, so a
  // test compares the whole map in one step.
  std::array<std::int32_t, kAddressMapSlots> map{};
  map.fill(-1);
  for (auto [index, value] : slots) map[static_cast<std::size_t>(index)] = value;
  return map;
}

// Requests the tests send: INQUIRY, MODE SENSE(10), MODE SELECT(6), SET CD SPEED.
ScsiRequest Inquiry() {
  // INQUIRY with an allocation length of 56, reading 56 bytes in.
  return MakeRequest(std::array<std::uint8_t, 6>{0x12, 0, 0, 0, 56, 0}, DataDirection::In, 56);
}
ScsiRequest SetCdSpeed() {
  // SET CD SPEED, a 12-byte CDB that moves no data.
  return MakeRequest(std::array<std::uint8_t, 12>{0xBB, 0, 0x02, 0xC1, 0xFF, 0xFF}, DataDirection::None, 0);
}

// ---- Discovery ----------------------------------------------------------

TEST(InitScsi, AspiWithAdaptersIsTheTransport) {
  FakePlatform fake;
  fake.aspiLoads = true;
  // By the test's own layout the high byte is the status and the low byte the adapter count, so
  // this means SS_COMP with 2 adapters, and InitScsi returns that count.
  fake.aspiSupportInfo = 0x0102;  // SS_COMP, 2 adapters
  fake.AddCdLetter('E', 10, 1, 0);
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 2);
  EXPECT_FALSE(transport.state().UsePassThrough);
  // With usable ASPI, no drive letter is queried or opened.
  EXPECT_TRUE(fake.opens.empty());
  EXPECT_TRUE(fake.driveTypeQueries.empty());
}

TEST(InitScsi, FallsBackToPassThroughWhenAspiIsUnusable) {
  struct Case {
    const char* name;
    bool loads, hasInfo, hasSend;
    std::uint32_t info;
  };
  // One case for each way ASPI can be unusable: no library, zero adapters in the low byte, a
  // status other than SS_COMP in the high byte, or a missing entry point.
  const Case cases[] = {
      {"library missing", false, true, true, 0x0102},
      {"no adapters", true, true, true, 0x0100},
      {"status not SS_COMP", true, true, true, 0xE802},
      {"no support-info entry", true, false, true, 0x0102},
      {"no send entry", true, true, false, 0x0102},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.aspiLoads = c.loads;
    fake.aspiHasSupportInfo = c.hasInfo;
    fake.aspiHasSend = c.hasSend;
    fake.aspiSupportInfo = c.info;
    fake.AddCdLetter('E', 10, 0, 0);
    fake.AddPort(0, 20, testing::PortAnswer({}));
    ScsiTransport transport(fake);
    // Each fallback finds the single port 0; the port answer lists no devices, yet the port still
    // counts.
    EXPECT_EQ(transport.InitScsi(), 1) << c.name;
    EXPECT_TRUE(transport.state().UsePassThrough) << c.name;
    // When only one of the two entry points resolved, the send entry point must stay empty so that
    // no command goes through ASPI.
    if (!c.hasInfo || !c.hasSend) {
      // A half library must not be used to send either.
      EXPECT_FALSE(transport.state().SendASPI32Command) << c.name;
    }
  }
}

TEST(InitPassThrough, MapsLettersInOrderToTheirAddresses) {
  FakePlatform fake;
  fake.AddCdLetter('E', 10, 1, 0);
  fake.AddCdLetter('F', 11, 1, 1);
  fake.driveTypes['D'] = p::DRIVE_FIXED;
  fake.AddPort(0, 20, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  // One port is found; SCSI1 doesn't open, which ends the scan.
  EXPECT_EQ(transport.InitScsi(), 1);
  EXPECT_EQ(transport.state().DriveHandles[0], 10);
  EXPECT_EQ(transport.state().DriveHandles[1], 11);
  EXPECT_EQ(transport.state().DriveHandleCount, 2);
  // E (1:0) goes in slot 16 with handle index 0, and F (1:1) in slot 17 with index 1; the fixed
  // disk D is skipped.
  EXPECT_EQ(transport.state().AddressMap, MapWith({{16, 0}, {17, 1}}));
  // Letters C to Z are asked in order; A and B never.
  ASSERT_EQ(fake.driveTypeQueries.size(), 24u);
  EXPECT_EQ(fake.driveTypeQueries.front(), "C:\\");
  EXPECT_EQ(fake.driveTypeQueries.back(), "Z:\\");
  EXPECT_EQ(fake.opens[0].first, "\\\\.\\E:");
}

// A and B are never queried, so CD-ROM drives there go unseen. With no letter the port scan
// doesn't run either, and nothing is opened.
TEST(InitPassThrough, CdLettersAOrBAreNotFound) {
  FakePlatform fake;
  fake.AddCdLetter('A', 10, 0, 0);
  fake.AddCdLetter('B', 11, 0, 1);
  fake.AddPort(0, 20, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 0);
  EXPECT_FALSE(transport.state().UsePassThrough);
  EXPECT_TRUE(fake.opens.empty());  // no letter, so no port either
}

// The later letter takes the address; the earlier one moves to the next
// free target of that port and is identified through its letter, so both
// drives stay reachable.
TEST(InitPassThrough, LaterLetterWithTheSameAddressTakesTheSlot) {
  // E and G both claim 0:3 and F holds 0:4. Handle indexes follow letter order: E 0, F 1, G 2.
  FakePlatform fake;
  fake.AddCdLetter('E', 10, 0, 3);
  fake.AddCdLetter('F', 11, 0, 4);
  fake.AddCdLetter('G', 12, 0, 3);
  fake.AddPort(0, 20, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  transport.InitScsi();
  // G takes slot 3 (index 2) and F keeps slot 4 (index 1). E moves to 0:5, the next free target,
  // with index 0.
  EXPECT_EQ(transport.state().AddressMap, MapWith({{3, 2}, {4, 1}, {5, 0}}));
  EXPECT_EQ(transport.state().DriveHandles[0], 10);  // the earlier handle stays in its slot
  for (std::size_t slot = 0; slot < 8; ++slot) {
    // Only the moved drive, at slot 5, is marked to be identified through its letter.
    EXPECT_EQ(transport.state().IdentifyThroughLetter[slot], slot == 5) << slot;
  }
}

// Each case breaks letter E in a different way; whichever way it fails, E takes neither a handle
// slot nor a map entry.
TEST(InitPassThrough, UnreachableLettersTakeNoSlot) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> breakLetterE;
  };
  const Case cases[] = {
      {"device does not open", [](FakePlatform& f) { f.devices.erase("\\\\.\\E:"); }},
      {"address request fails", [](FakePlatform& f) { f.ioctlAnswers.erase(10); }},
      {"address answer too short",
       [](FakePlatform& f) { f.ioctlAnswers[10] = std::vector<std::uint8_t>(4, 0); }},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.AddCdLetter('D', 9, 0, 0);
    fake.AddCdLetter('E', 10, 0, 5);
    fake.AddCdLetter('F', 11, 1, 2);
    fake.AddPort(0, 20, testing::PortAnswer({}));
    c.breakLetterE(fake);
    ScsiTransport transport(fake);
    transport.InitScsi();
    EXPECT_EQ(transport.state().DriveHandleCount, 2) << c.name;
    EXPECT_EQ(transport.state().DriveHandles[1], 11) << c.name;
    // D at 0:0 keeps index 0 in slot 0, and F takes index 1 (not 2) in slot 18, which is port 1,
    // target 2.
    EXPECT_EQ(transport.state().AddressMap, MapWith({{0, 0}, {18, 1}})) << c.name;
  }
}

TEST(InitPassThrough, AddressesBeyondTheMapGetNoSlot) {
  FakePlatform fake;
  // Port 8, target 0 would be slot 128, past the map.
  fake.AddCdLetter('E', 10, 8, 0);   // port 8 would land past the map
  // Target 16 on port 0 would be slot 16, which belongs to port 1, target 0.
  fake.AddCdLetter('F', 11, 0, 16);  // target 16 would land in port 1's slots
  fake.AddCdLetter('G', 12, 255, 255);
  fake.AddPort(0, 20, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 1);
  // All three drives keep their handles, but no map slot points to any of them.
  EXPECT_EQ(transport.state().DriveHandleCount, 3);  // the drives are still there
  EXPECT_EQ(transport.state().AddressMap, MapWith({}));
}

// Port 3 exists, but the scan stops at the first port that doesn't open (2), so only ports 0 and 1
// count.
TEST(InitPassThrough, PortScanStopsAtTheFirstGap) {
  FakePlatform fake;
  fake.AddCdLetter('E', 10, 0, 0);
  fake.AddPort(0, 20, testing::PortAnswer({}));
  fake.AddPort(1, 21, testing::PortAnswer({}));
  fake.AddPort(3, 23, testing::PortAnswer({}));  // behind the gap at 2
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 2);
  EXPECT_EQ(transport.state().PortHandles[0], 20);
  EXPECT_EQ(transport.state().PortHandles[1], 21);
  EXPECT_EQ(transport.state().PortHandles[3], p::INVALID_HANDLE_VALUE);
  // The last open attempted is SCSI2, the one that failed; SCSI3 is never tried.
  EXPECT_EQ(fake.opens.back().first, "\\\\.\\SCSI2:");
}

TEST(InitPassThrough, PortWithoutBusesEndsTheScanAndIsClosed) {
  FakePlatform fake;
  fake.AddCdLetter('E', 10, 0, 0);
  // Sixteen zero bytes make an answer that reports no buses.
  std::vector<std::uint8_t> noBuses(16, 0);
  fake.AddPort(0, 20, noBuses);
  fake.AddPort(1, 21, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  // Letters exist, yet no port answers: the letters are the transport, each
  // drive identified through its own.
  EXPECT_EQ(transport.InitScsi(), 1);
  EXPECT_TRUE(transport.state().UsePassThrough);
  EXPECT_EQ(transport.state().PortHandles[0], p::INVALID_HANDLE_VALUE);
  // The port that answered without buses is closed at once, and it is the only handle closed.
  EXPECT_EQ(fake.closed, std::vector<p::Handle>{20});
  EXPECT_TRUE(transport.state().IdentifyThroughLetter[0]);
  EXPECT_FALSE(transport.state().IdentifyThroughLetter[1]);
}

// Ten ports answer, 0 to 9. The scan stops at ten on its own, so SCSI9 is the last name it opens.
TEST(InitPassThrough, PortScanEndsAfterTenPorts) {
  FakePlatform fake;
  fake.AddCdLetter('E', 10, 0, 0);
  for (int n = 0; n < 10; ++n) fake.AddPort(n, 20 + n, testing::PortAnswer({}));
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 10);
  EXPECT_EQ(fake.opens.back().first, "\\\\.\\SCSI9:");
}

TEST(InitPassThrough, AccessMaskDependsOnTheSystemVersion) {
  struct Case {
    std::uint32_t platformId, major;
    std::uint32_t access;
  };
  // Read-write access only for the NT platform with major version 5; other NT versions and other
  // platform ids get read-only.
  const Case cases[] = {
      {p::VER_PLATFORM_WIN32_NT, 5, p::GENERIC_READ | p::GENERIC_WRITE},
      {p::VER_PLATFORM_WIN32_NT, 4, p::GENERIC_READ},
      {p::VER_PLATFORM_WIN32_NT, 6, p::GENERIC_READ},
      {p::VER_PLATFORM_WIN32_WINDOWS, 5, p::GENERIC_READ},
      {p::VER_PLATFORM_OTHER, 5, p::GENERIC_READ},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.version.dwPlatformId = c.platformId;
    fake.version.dwMajorVersion = c.major;
    fake.AddCdLetter('E', 10, 0, 0);
    fake.AddPort(0, 20, testing::PortAnswer({}));
    ScsiTransport transport(fake);
    transport.InitScsi();
    // E: and SCSI0: open, and SCSI1: is attempted and fails; all three requests carry the same
    // access mask.
    ASSERT_EQ(fake.opens.size(), 3u);  // E:, SCSI0:, SCSI1:
    for (const auto& open : fake.opens) {
      EXPECT_EQ(open.second, c.access) << open.first << " platform " << c.platformId << " major " << c.major;
    }
  }
}

// ---- Command execution over ASPI ----------------------------------------

struct AspiFixture : ::testing::Test {
  // One ASPI adapter (SS_COMP, 1) and no drive letters, which ASPI doesn't need.
  AspiFixture() {
    fake.aspiLoads = true;
    fake.aspiSupportInfo = 0x0101;
    EXPECT_EQ(transport.InitScsi(), 1);
    // The calls made during discovery are cleared, so each test sees only the calls its command
    // makes.
    fake.calls.clear();
  }
  FakePlatform fake;
  ScsiTransport transport{fake};
};

TEST_F(AspiFixture, RequestBlockCarriesTheCommandFieldByField) {
  const ScsiRequest inquiry = Inquiry();
  std::array<std::uint8_t, 56> buffer{};
  EXPECT_EQ(transport.ExecScsiCmd(2, 3, inquiry, buffer), 1);
  ASSERT_EQ(fake.srbs.size(), 1u);
  Bytes80 expected{};
  expected[0] = 0x02;   // SRB_Cmd: SC_EXEC_SCSI_CMD
  expected[2] = 2;      // SRB_HaId
  // The direction flag is IN and the event-notify flag is set, together 0x48.
  expected[3] = 0x48;   // SRB_Flags: SRB_DIR_IN | SRB_EVENT_NOTIFY
  expected[8] = 3;      // SRB_Target
  expected[12] = 56;    // SRB_BufLen
  expected[20] = 14;    // SRB_SenseLen
  expected[21] = 6;     // SRB_CDBLen
  // 0x77 is the handle the fake's CreateEventA returns, placed in the post-processing field.
  expected[24] = 0x77;  // SRB_PostProc: the event
  std::copy_n(inquiry.cdb.begin(), 6, expected.begin() + 48);
  EXPECT_EQ(p::EncodeSrbExecScsiCmd(fake.srbs[0]), expected);
  // The caller's buffer itself is handed over, not a copy.
  EXPECT_EQ(fake.srbs[0].SRB_BufPointer.data(), buffer.data());
  EXPECT_EQ(fake.srbs[0].SRB_BufPointer.size(), 56u);
}

// The CDB length follows the request, while the flags stay 0x48 even when data goes out.
TEST_F(AspiFixture, CdbLengthAndFlagsPerCommand) {
  struct Case {
    ScsiRequest request;
    std::uint8_t cdbLen;
  };
  const Case cases[] = {
      // MODE SELECT(6) and SET STREAMING: data out, yet DIR_IN as for every command.
      {MakeRequest(std::array<std::uint8_t, 6>{0x15, 0, 0, 0, 8, 0}, DataDirection::Out, 8), 6},
      {MakeRequest(std::array<std::uint8_t, 12>{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, DataDirection::Out, 28), 12},
      {MakeRequest(std::array<std::uint8_t, 10>{0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 30, 0}, DataDirection::In, 38), 10},
      {SetCdSpeed(), 12},
  };
  for (const auto& c : cases) {
    fake.srbs.clear();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(transport.ExecScsiCmd(0, 1, c.request, buffer), 1);
    ASSERT_EQ(fake.srbs.size(), 1u);
    const auto bytes = p::EncodeSrbExecScsiCmd(fake.srbs[0]);
    EXPECT_EQ(bytes[3], 0x48);
    EXPECT_EQ(bytes[21], c.cdbLen);
    // The buffer length is the request's length, not the 64-byte buffer's size.
    EXPECT_EQ(p::getLe32(bytes, 12), c.request.length);
    for (std::size_t i = 0; i < 16; ++i) {
      // CDB bytes past the CDB length are zero in the block.
      EXPECT_EQ(bytes[48 + i], i < c.cdbLen ? c.request.cdb[i] : 0) << "CDBByte " << i;
    }
  }
}

// A pending send is waited on with INFINITE, and the result is the status written into the block,
// not the pending code the send returned.
TEST_F(AspiFixture, PendingCommandIsWaitedForWithoutTimeOut) {
  fake.aspiSend = [](p::SRB_ExecSCSICmd& srb) {
    srb.SRB_Status = p::SS_ERR;  // finished with an error by the time the event is set
    return std::uint32_t{p::SS_PENDING};
  };
  std::array<std::uint8_t, 56> buffer{};
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, Inquiry(), buffer), p::SS_ERR);
  // The event is reset before the send and closed after the wait.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"CreateEventA", "ResetEvent", "SendASPI32Command",
                                                  "WaitForSingleObject", "CloseHandle"}));
  EXPECT_EQ(fake.waits, std::vector<std::uint32_t>{p::INFINITE});
}

// When the send already returns SS_COMP, the wait is skipped but the event is still closed.
TEST_F(AspiFixture, CommandCompletedAtOnceIsNotWaitedFor) {
  fake.aspiSend = [](p::SRB_ExecSCSICmd& srb) {
    srb.SRB_Status = p::SS_COMP;
    return std::uint32_t{p::SS_COMP};
  };
  std::array<std::uint8_t, 56> buffer{};
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, Inquiry(), buffer), 1);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"CreateEventA", "ResetEvent", "SendASPI32Command",
                                                  "CloseHandle"}));
}

// Without an event nothing is sent, and the result is the not-sent code -1.
TEST_F(AspiFixture, NoEventMeansNotSent) {
  fake.eventCreationFails = true;
  std::array<std::uint8_t, 56> buffer{};
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, Inquiry(), buffer), -1);
  EXPECT_TRUE(fake.srbs.empty());
}

// Three requests that can't be sent as stated: 56 bytes wanted into a 40-byte buffer, an empty
// CDB, and data with no direction. Each gets -1 before any platform call, even before the event is
// created.
TEST_F(AspiFixture, RequestThatCannotBeSentAsStatedIsRefusedUnsent) {
  std::array<std::uint8_t, 40> buffer{};
  ScsiRequest noCdb = Inquiry();
  noCdb.cdbLength = 0;
  ScsiRequest dataWithoutDirection = Inquiry();
  dataWithoutDirection.direction = DataDirection::None;
  dataWithoutDirection.length = 8;
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, Inquiry(), buffer), -1);  // 56 bytes into 40
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, noCdb, buffer), -1);
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, dataWithoutDirection, buffer), -1);
  EXPECT_TRUE(fake.srbs.empty());
  EXPECT_TRUE(fake.calls.empty());
}

// With no transport found, every command returns -1 and reaches neither ASPI nor pass-through.
TEST(ExecScsiCmd, WithoutAnyTransportNothingIsSent) {
  FakePlatform fake;  // no ASPI, no CD-ROM letter
  ScsiTransport transport(fake);
  EXPECT_EQ(transport.InitScsi(), 0);
  EXPECT_EQ(transport.ExecScsiCmd(0, 0, SetCdSpeed(), {}), -1);
  EXPECT_TRUE(fake.srbs.empty());
  EXPECT_TRUE(fake.passThroughs.empty());
}

// ---- Command execution over pass-through --------------------------------

struct PassThroughFixture : ::testing::Test {
  // E is at 1:0 with handle 10 and F at 1:1 with handle 11; port 0 answers with no devices, so one
  // port is found.
  PassThroughFixture() {
    fake.AddCdLetter('E', 10, 1, 0);
    fake.AddCdLetter('F', 11, 1, 1);
    fake.AddPort(0, 20, testing::PortAnswer({}));
    EXPECT_EQ(transport.InitScsi(), 1);
  }
  FakePlatform fake;
  ScsiTransport transport{fake};
};

// Checks every encoded byte of the pass-through request, so a field that moves or changes width
// fails the test.
TEST_F(PassThroughFixture, RequestCarriesTheCommandFieldByField) {
  const std::array<std::uint8_t, 6> modeSelect = {0x15, 0, 0, 0, 8, 0};
  std::array<std::uint8_t, 8> data = {0, 0, 0, 0, 0x31, 2, 5, 0};
  EXPECT_EQ(transport.ExecScsiCmd(1, 1, MakeRequest(modeSelect, DataDirection::Out, 8), data), 1);
  ASSERT_EQ(fake.passThroughs.size(), 1u);
  EXPECT_EQ(fake.passThroughDevices[0], 11);  // F: is the drive at 1:1
  Bytes80 expected{};
  expected[0] = 44;     // Length
  // The target is 1 whatever the drive's address, since the drive is reached through its own
  // device handle.
  expected[4] = 1;      // TargetId: always 1
  expected[6] = 6;      // CdbLength
  expected[7] = 32;     // SenseInfoLength
  expected[8] = 0;      // DataIn: SCSI_IOCTL_DATA_OUT
  expected[12] = 8;     // DataTransferLength
  // A request made without a time-out is expected to carry 108000 here.
  p::putLe32(expected, 16, 108000);  // TimeOutValue
  expected[24] = 48;    // SenseInfoOffset
  std::copy(modeSelect.begin(), modeSelect.end(), expected.begin() + 28);
  EXPECT_EQ(p::EncodePassThroughRequest(fake.passThroughs[0]), expected);
  // The caller's own buffer is passed on, not a copy.
  EXPECT_EQ(fake.passThroughs[0].sptd.DataBuffer.data(), data.data());
}

// A command with no data still goes out with DataIn set to 1 (SCSI_IOCTL_DATA_IN) and a length of
// 0.
TEST_F(PassThroughFixture, CommandWithoutDataGoesOutAsDataIn) {
  EXPECT_EQ(transport.ExecScsiCmd(1, 0, SetCdSpeed(), {}), 1);
  ASSERT_EQ(fake.passThroughs.size(), 1u);
  EXPECT_EQ(fake.passThroughDevices[0], 10);
  const auto bytes = p::EncodePassThroughRequest(fake.passThroughs[0]);
  EXPECT_EQ(bytes[6], 12);  // CdbLength
  EXPECT_EQ(bytes[8], 1);   // SCSI_IOCTL_DATA_IN
  EXPECT_EQ(p::getLe32(bytes, 12), 0u);
  EXPECT_TRUE(std::equal(bytes.begin() + 28, bytes.begin() + 40, SetCdSpeed().cdb.begin()));
}

// Direction and time-out come from the request, whatever the opcode.
TEST_F(PassThroughFixture, DirectionAndTimeOutAreTheRequestsOwn) {
  struct Case {
    const char* name;
    ScsiRequest request;
    std::uint8_t dataIn;
  };
  const Case cases[] = {
      {"SET STREAMING out",
       MakeRequest(std::array<std::uint8_t, 12>{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, DataDirection::Out, 28, 60),
       p::SCSI_IOCTL_DATA_OUT},
      {"GET CONFIGURATION in",
       MakeRequest(std::array<std::uint8_t, 10>{0x46, 2, 1, 7, 0, 0, 0, 0, 32, 0}, DataDirection::In, 32, 60),
       p::SCSI_IOCTL_DATA_IN},
      {"MODE SELECT(6) out", MakeRequest(std::array<std::uint8_t, 6>{0x15, 0, 0, 0, 8, 0}, DataDirection::Out, 8),
       p::SCSI_IOCTL_DATA_OUT},
  };
  for (const auto& c : cases) {
    fake.passThroughs.clear();
    std::array<std::uint8_t, 32> buffer{};
    EXPECT_EQ(transport.ExecScsiCmd(1, 0, c.request, buffer), 1) << c.name;
    ASSERT_EQ(fake.passThroughs.size(), 1u) << c.name;
    const auto bytes = p::EncodePassThroughRequest(fake.passThroughs[0]);
    EXPECT_EQ(bytes[6], c.request.cdbLength) << c.name;
    EXPECT_EQ(bytes[8], c.dataIn) << c.name;
    EXPECT_EQ(p::getLe32(bytes, 12), c.request.length) << c.name;
    // The time-out field holds the request's own timeoutSeconds, 60 in the first two cases.
    EXPECT_EQ(p::getLe32(bytes, 16), c.request.timeoutSeconds) << c.name;
  }
}

// When the call succeeds, the result is the SCSI status. When it fails, the result is the system
// error. Either way, a value of 1 or a missing error code becomes kStatusRequestFailed, so it
// can't read as success.
TEST_F(PassThroughFixture, ResultFollowsTheStatusConvention) {
  struct Case {
    const char* name;
    bool callSucceeds;
    std::uint8_t scsiStatus;
    std::uint32_t systemError;
    int expected;
  };
  const Case cases[] = {
      {"good", true, 0, 0, 1},
      {"check condition", true, 2, 0, 2},
      {"busy", true, 8, 0, 8},
      {"odd status 1 is no success", true, 1, 0, kStatusRequestFailed},
      {"access denied", false, 0, 5, 5},
      {"semaphore time-out", false, 0, 121, 121},
      {"system error 1 is no success", false, 0, 1, kStatusRequestFailed},
      {"failed without error code", false, 0, 0, kStatusRequestFailed},
  };
  // The failure code must differ from success (1) and from not sent (-1).
  ASSERT_NE(kStatusRequestFailed, 1);
  ASSERT_NE(kStatusRequestFailed, -1);
  for (const auto& c : cases) {
    // The fake writes the case's SCSI status into the request and reports the case's call result;
    // lastError supplies the system error.
    fake.passThrough = [&](p::PassThroughRequest& request) {
      request.sptd.ScsiStatus = c.scsiStatus;
      return c.callSucceeds;
    };
    fake.lastError = c.systemError;
    std::array<std::uint8_t, 56> buffer{};
    EXPECT_EQ(transport.ExecScsiCmd(1, 0, Inquiry(), buffer), c.expected) << c.name;
  }
}

TEST_F(PassThroughFixture, UnmappedAddressIsNotSentButTraced) {
  std::array<std::uint8_t, 56> buffer{};
  // 0:0 and 1:2 have no drive in a valid slot, while 8:0, 0:16 and 255:255 fall outside the map or
  // into another port's slots.
  const std::pair<std::uint8_t, std::uint8_t> addresses[] = {{0, 0}, {1, 2}, {8, 0}, {0, 16}, {255, 255}};
  for (auto [ha, target] : addresses) {
    EXPECT_EQ(transport.ExecScsiCmd(ha, target, Inquiry(), buffer), -1) << int(ha) << ":" << int(target);
  }
  EXPECT_TRUE(fake.passThroughs.empty());
  // Each of the five refused commands is reported once as not sent, carrying its CDB bytes.
  ASSERT_EQ(fake.notSent.size(), 5u);
  EXPECT_EQ(fake.notSent[0], std::vector<std::uint8_t>({0x12, 0, 0, 0, 56, 0}));
}

}  // namespace
}  // namespace tachyra::drive
