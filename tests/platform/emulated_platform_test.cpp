/*
 * Exercises an emulated platform built from a JSON scenario of ports, drives, an ASPI library and
 * timed drive events. The fixture parses one three-drive bay per test, and its helpers build
 * pass-through requests and SRBs the way the drive layer fills them. Calls go through Win32-like
 * entry points (CreateFileA, DeviceIoControl, LoadLibraryA, GetProcAddress, event functions), and
 * the bay records every open and every request so tests can inspect them afterwards. Scripted
 * drive events are played either up to a given time with PlayEventsUntil or in real time on a
 * watcher thread, and the resulting notices are drained with TakeDriveEvents.
 */
#include "platform/emulated/emulated_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/bytes.h"

namespace tachyra::platform::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Port 1: E (vendor drive, target 0) and a letterless DVD reader at target 2;
// port 3: F. Ports 0, 1 and 3 exist, port 2 does not.
constexpr const char* kBay = R"({
  "platform": "nt5",
  "aspi": { "status": 1, "adapters": 2 },
  "ports": [0, 1, 3],
  "drives": [
    { "letter": "E", "port": 1, "target": 0, "vendor": "PLEXTOR", "product": "CD-ROM PX-40TS",
      "revision": "1.04", "speeds": [176, 353, 706, 1411, 3528, 7056],
      "speedCodes": [1, 2, 4, 8, 0, 20, 40] },
    { "port": 1, "target": 2, "vendor": "VELOXA", "product": "DVD-ROM VX-16", "revision": "1.00",
      "capabilities": [8, 0], "speeds": [1411, 2822] },
    { "letter": "F", "port": 3, "target": 5, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
      "revision": "2.10", "speeds": [706, 1411, 2822] }
  ]
})";

class EmulatedPlatformTest : public testing::Test {
 protected:
  // The second argument is only a name for the scenario text; any string is accepted.
  EmulatedPlatformTest() : bay(ParseScenario(kBay, "bay.json")) {}

  Handle Open(std::string_view name, std::uint32_t access = GENERIC_READ) {
    return bay.CreateFileA(name, access, FILE_SHARE_READ, OPEN_EXISTING, 0);
  }

  // A pass-through request as the drive layer fills it.
  static PassThroughRequest Request(Bytes cdb, std::span<std::uint8_t> data, bool dataOut = false) {
    // DataTransferLength and DataBuffer both come from the span, so an empty span gives a request
    // with no data.
    PassThroughRequest r{};
    r.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
    r.sptd.TargetId = 1;
    r.sptd.CdbLength = static_cast<std::uint8_t>(cdb.size());
    r.sptd.SenseInfoLength = 32;
    r.sptd.DataIn = dataOut ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    r.sptd.DataTransferLength = static_cast<std::uint32_t>(data.size());
    r.sptd.TimeOutValue = 108000;
    r.sptd.DataBuffer = data;
    r.sptd.SenseInfoOffset = 48;
    std::copy(cdb.begin(), cdb.end(), r.sptd.Cdb.begin());
    return r;
  }

  // An ASPI request as the drive layer fills it, with a fresh event.
  SRB_ExecSCSICmd Srb(std::uint8_t ha, std::uint8_t target, Bytes cdb, std::span<std::uint8_t> data) {
    // SRB_EVENT_NOTIFY with a manual-reset event created unsignaled lets a test wait on
    // SRB_PostProc after SendASPI32Command returns.
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_Target = target;
    srb.SRB_BufLen = static_cast<std::uint32_t>(data.size());
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
    srb.SRB_PostProc = bay.CreateEventA(true, false);
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte.begin());
    return srb;
  }

  // Uses EXPECT rather than ASSERT, so a failed lookup still returns, leaving send empty.
  SendASPI32CommandProc SendProc() {
    SendASPI32CommandProc send;
    EXPECT_TRUE(bay.GetProcAddress(bay.LoadLibraryA("wnaspi32.dll"), "SendASPI32Command", send));
    return send;
  }

  EmulatedPlatform bay;
};

TEST(EmulatedVersionTest, ReportsTheScenarioSystem) {
  struct Case {
    const char* platform;
    std::uint32_t id;
    std::uint32_t major;
  };
  // A "linux" scenario reports VER_PLATFORM_OTHER with major version 6, and both 9x and NT 4
  // report major version 4, told apart only by the platform id.
  const Case cases[] = {{"linux", VER_PLATFORM_OTHER, 6},   {"nt6", VER_PLATFORM_WIN32_NT, 6},
                        {"nt5", VER_PLATFORM_WIN32_NT, 5},  {"nt4", VER_PLATFORM_WIN32_NT, 4},
                        {"win9x", VER_PLATFORM_WIN32_WINDOWS, 4}};
  for (const Case c : cases) {
    EmulatedPlatform p(ParseScenario(std::string(R"({"platform": ")") + c.platform + "\"}", "v.json"));
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
    ASSERT_TRUE(p.GetVersionExA(info)) << c.platform;
    EXPECT_EQ(info.dwPlatformId, c.id) << c.platform;
    EXPECT_EQ(info.dwMajorVersion, c.major) << c.platform;
    // dwOSVersionInfoSize is left at 0, and the call is refused with ERROR_INVALID_PARAMETER.
    OSVERSIONINFOA unsized{};
    EXPECT_FALSE(p.GetVersionExA(unsized));
    EXPECT_EQ(p.GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(EmulatedPlatformTest, DriveLettersAndDeviceNames) {
  // GetDriveTypeA matches the letter in either case and needs the root form with a trailing
  // backslash; C: is fixed though the scenario lists no C drive.
  EXPECT_EQ(bay.GetDriveTypeA("E:\\"), DRIVE_CDROM);
  EXPECT_EQ(bay.GetDriveTypeA("f:\\"), DRIVE_CDROM);
  EXPECT_EQ(bay.GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(bay.GetDriveTypeA("D:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(bay.GetDriveTypeA("E:"), DRIVE_NO_ROOT_DIR);

  struct Case {
    const char* name;
    bool opens;
  };
  // Ports open only under their exact number (SCSI01 and SCSI: fail, as does missing port 2); C:
  // is not openable though it is fixed, and the letterless drive has no name to open.
  const Case cases[] = {{"\\\\.\\E:", true},      {"\\\\.\\f:", true},       {"\\\\.\\SCSI0:", true},
                        {"\\\\.\\SCSI1:", true},  {"\\\\.\\SCSI3:", true},   {"\\\\.\\SCSI2:", false},
                        {"\\\\.\\SCSI4:", false}, {"\\\\.\\SCSI01:", false}, {"\\\\.\\D:", false},
                        {"\\\\.\\C:", false},     {"E:", false},             {"\\\\.\\SCSI:", false}};
  for (const Case c : cases) {
    const Handle h = Open(c.name, GENERIC_READ | GENERIC_WRITE);
    if (c.opens) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.name;
      // DeviceName gives back the name as it was opened, so the lowercase f: stays lowercase.
      EXPECT_EQ(bay.DeviceName(h), c.name);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
      EXPECT_EQ(bay.GetLastError(), ERROR_FILE_NOT_FOUND) << c.name;
    }
  }
  // Every attempt is recorded, the failed ones too, so the log has one entry per case.
  ASSERT_EQ(bay.Opens().size(), std::size(cases));
  EXPECT_EQ(bay.Opens()[0].desiredAccess, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(bay.Opens()[0].shareMode, FILE_SHARE_READ);
  EXPECT_EQ(bay.Opens()[0].creationDisposition, OPEN_EXISTING);
}

TEST(EmulatedPortsTest, ByDefaultEveryPortUpToTheHighestUsedExists) {
  // With no "ports" key, every port from 0 to the highest port any drive uses exists.
  EmulatedPlatform p(ParseScenario(R"({"drives": [{"letter": "E", "port": 2, "speeds": [706]}]})", "p.json"));
  for (const char* name : {"\\\\.\\SCSI0:", "\\\\.\\SCSI1:", "\\\\.\\SCSI2:"}) {
    EXPECT_NE(p.CreateFileA(name, GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE) << name;
  }
  EXPECT_EQ(p.CreateFileA("\\\\.\\SCSI3:", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
}

TEST_F(EmulatedPlatformTest, ScsiAddressOfADriveLetter) {
  const Handle f = Open("\\\\.\\F:");
  Bytes answer(4096, 0xEE);
  std::uint32_t returned = 0;
  ASSERT_TRUE(bay.DeviceIoControl(f, IOCTL_SCSI_GET_ADDRESS, answer, returned));
  EXPECT_EQ(returned, 8u);
  // Bytes 4 and 6 carry F's port 3 and target 5 from the scenario; byte 8 still holding 0xEE shows
  // nothing is written past the eight returned bytes.
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{8, 0, 0, 0, 3, 0, 5, 0, 0xEE}));

  Bytes small(7);
  EXPECT_FALSE(bay.DeviceIoControl(f, IOCTL_SCSI_GET_ADDRESS, small, returned));
  EXPECT_EQ(bay.GetLastError(), kErrorInsufficientBuffer);
  // A port handle has no single drive, so the address request is refused as an invalid function.
  EXPECT_FALSE(bay.DeviceIoControl(Open("\\\\.\\SCSI1:"), IOCTL_SCSI_GET_ADDRESS, answer, returned));
  EXPECT_EQ(bay.GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(bay.DeviceIoControl(0x7777, IOCTL_SCSI_GET_ADDRESS, answer, returned));
  EXPECT_EQ(bay.GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(EmulatedPlatformTest, PortInquiryDataListsEveryDeviceOnThePort) {
  const Handle port = Open("\\\\.\\SCSI1:");
  Bytes answer(4096, 0xEE);
  std::uint32_t returned = 0;
  ASSERT_TRUE(bay.DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned));
  const std::span<const std::uint8_t> a(answer);
  // A 12-byte header plus one 48-byte entry for each of the two drives on port 1: 12 + 96 = 108.
  EXPECT_EQ(returned, 12u + 2 * 48);
  EXPECT_EQ(a[0], 1);       // NumberOfBuses
  EXPECT_EQ(a[4], 2);       // BusData[0].NumberOfLogicalUnits
  EXPECT_EQ(getLe32(a, 8), 12u);  // BusData[0].InquiryDataOffset

  struct Entry {
    std::uint8_t target;
    std::uint8_t claimed;
    std::uint32_t next;
    const char* identity;
  };
  // The drive with a letter is marked as claimed and the letterless one is not; each entry's next
  // offset is 12 + 48 = 60 for the first, and 0 ends the list.
  const Entry entries[] = {{0, 1, 60, "PLEXTOR CD-ROM PX-40TS  1.04"},
                           {2, 0, 0, "VELOXA  DVD-ROM VX-16   1.00"}};
  std::size_t at = 12;
  for (const Entry& e : entries) {
    EXPECT_EQ(a[at + 0], 0);  // PathId
    EXPECT_EQ(a[at + 1], e.target);
    EXPECT_EQ(a[at + 2], 0);  // Lun
    EXPECT_EQ(a[at + 3], e.claimed);
    EXPECT_EQ(getLe32(a, at + 4), 36u);
    EXPECT_EQ(getLe32(a, at + 8), e.next);
    EXPECT_EQ(a[at + 12], 0x05);
    // The identity is the 8-byte vendor, 16-byte product and 4-byte revision padded with spaces,
    // 28 bytes in all from offset 20 to 48.
    EXPECT_EQ(std::string(answer.begin() + static_cast<long>(at) + 20, answer.begin() + static_cast<long>(at) + 48),
              e.identity);
    at = e.next;
  }
  EXPECT_EQ(answer[12 + 2 * 48], 0xEE);  // nothing written past the list

  // An empty port has one bus and no list; a buffer too small is refused.
  Bytes empty(4096, 0xEE);
  ASSERT_TRUE(bay.DeviceIoControl(Open("\\\\.\\SCSI0:"), IOCTL_SCSI_GET_INQUIRY_DATA, empty, returned));
  EXPECT_EQ(empty[0], 1);
  EXPECT_EQ(empty[4], 0);
  EXPECT_EQ(getLe32(empty, 8), 0u);
  // One byte short of the 108 the list needs, so the answer must fit whole or not at all.
  Bytes small(12 + 2 * 48 - 1);
  EXPECT_FALSE(bay.DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, small, returned));
  EXPECT_EQ(bay.GetLastError(), kErrorInsufficientBuffer);
  // A drive handle is not a port and cannot list a port's devices.
  EXPECT_FALSE(bay.DeviceIoControl(Open("\\\\.\\E:"), IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned));
}

TEST_F(EmulatedPlatformTest, PassThroughRunsOnTheDriveOfTheHandle) {
  Bytes data(56, 0xEE);
  auto request = Request({0x12, 0, 0, 0, 56, 0}, data);
  std::uint32_t returned = 0;
  ASSERT_TRUE(bay.DeviceIoControl(Open("\\\\.\\F:"), IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
  EXPECT_EQ(request.sptd.ScsiStatus, 0);
  // On return the length is cut to the 36 bytes the drive really sent, while the record keeps the
  // 56 that were asked.
  EXPECT_EQ(request.sptd.DataTransferLength, 36u);  // what really moved
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "ORBITEK ");

  ASSERT_EQ(bay.Requests().size(), 1u);
  const RequestRecord& r = bay.Requests()[0];
  EXPECT_EQ(r.transport, "passthrough");
  EXPECT_EQ(r.ha, 3);      // the drive's address, not the request's TargetId 1
  EXPECT_EQ(r.target, 5);
  // Index of F in the scenario's drive list, counting from 0.
  EXPECT_EQ(r.drive, 2u);
  EXPECT_EQ(r.cdb, (Bytes{0x12, 0, 0, 0, 56, 0}));
  EXPECT_EQ(r.length, 56u);
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(r.passThrough);
  EXPECT_EQ(r.passThrough->sptd.DataTransferLength, 56u);  // as received
}

TEST_F(EmulatedPlatformTest, PassThroughModeSelectReachesTheDriveOnlyAsDataOut) {
  const Handle e = Open("\\\\.\\E:");
  std::uint32_t returned = 0;
  Bytes data{0, 0, 0, 0, 0x31, 2, 3, 0};
  // The same parameter bytes sent with the data-in flag never reach the drive, so its speed stays
  // at the top of its list, 7056.
  auto in = Request({0x15, 0, 0, 0, 8, 0}, data, /*dataOut=*/false);
  ASSERT_TRUE(bay.DeviceIoControl(e, IOCTL_SCSI_PASS_THROUGH_DIRECT, in, returned));
  EXPECT_EQ(in.sptd.ScsiStatus, 2);  // the drive saw no parameter data
  EXPECT_EQ(bay.CurrentSpeed(0), 7056);

  auto out = Request({0x15, 0, 0, 0, 8, 0}, data, /*dataOut=*/true);
  ASSERT_TRUE(bay.DeviceIoControl(e, IOCTL_SCSI_PASS_THROUGH_DIRECT, out, returned));
  EXPECT_EQ(out.sptd.ScsiStatus, 0);
  // Sent as data-out, the parameters change E's speed to 1411, and the record keeps the bytes that
  // went out.
  EXPECT_EQ(bay.CurrentSpeed(0), 1411);
  EXPECT_EQ(bay.Requests().back().dataOut, data);
}

TEST_F(EmulatedPlatformTest, PassThroughCheckConditionWritesFixedSense) {
  std::uint32_t returned = 0;
  // The empty span gives a request with no data.
  auto request = Request({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {});
  ASSERT_TRUE(bay.DeviceIoControl(Open("\\\\.\\E:"), IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
  EXPECT_EQ(request.sptd.ScsiStatus, 2);
  EXPECT_EQ(request.SenseBuf[0], 0x70);
  EXPECT_EQ(request.SenseBuf[2], 0x05);
  EXPECT_EQ(request.SenseBuf[12], 0x20);
  EXPECT_EQ(request.SenseBuf[13], 0x00);
  // The sense block starts at SenseInfoOffset 48 and holds 18 bytes, so 66 bytes come back.
  EXPECT_EQ(returned, 48u + 18);
  EXPECT_EQ(bay.Requests().back().status, 2);
}

TEST_F(EmulatedPlatformTest, PassThroughRefusesBadRequestsBeforeTheDrive) {
  const Handle f = Open("\\\\.\\F:");
  std::uint32_t returned = 0;
  Bytes data(8);
  struct Case {
    const char* what;
    void (*spoil)(PassThroughRequest&);
  };
  // Each case spoils one field of a valid request: a length past the 8-byte buffer, a block size
  // other than the structure's, a CDB of 0 or 17 bytes, or a sense area that runs past the request
  // or lands inside the block.
  const Case cases[] = {
      {"length beyond the buffer", [](PassThroughRequest& r) { r.sptd.DataTransferLength = 9; }},
      {"wrong block length", [](PassThroughRequest& r) { r.sptd.Length = 40; }},
      {"no CDB", [](PassThroughRequest& r) { r.sptd.CdbLength = 0; }},
      {"CDB too long", [](PassThroughRequest& r) { r.sptd.CdbLength = 17; }},
      {"sense past the request", [](PassThroughRequest& r) { r.sptd.SenseInfoOffset = 60; }},
      {"sense over the block", [](PassThroughRequest& r) { r.sptd.SenseInfoOffset = 20; }},
  };
  for (const Case c : cases) {
    auto request = Request({0x12, 0, 0, 0, 8, 0}, data);
    c.spoil(request);
    EXPECT_FALSE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned)) << c.what;
    EXPECT_EQ(bay.GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // The command count of drive 2 proves that every refusal happened before the drive was reached.
  EXPECT_EQ(bay.Drive(2).CommandCount(0x12), 0u);

  auto onPort = Request({0x12, 0, 0, 0, 8, 0}, data);
  // Pass-through needs a drive handle; a port handle is refused as an invalid function.
  EXPECT_FALSE(bay.DeviceIoControl(Open("\\\\.\\SCSI3:"), IOCTL_SCSI_PASS_THROUGH_DIRECT, onPort, returned));
  EXPECT_EQ(bay.GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(EmulatedPlatformTest, PassThroughFailureHookGivesTheSystemError) {
  const Handle f = Open("\\\\.\\F:");
  std::uint32_t returned = 0;
  Bytes data(36);
  for (const std::uint32_t error : {ERROR_ACCESS_DENIED, ERROR_INVALID_FUNCTION}) {
    // The failure is set before each call; passing nullopt afterwards lets the next request run
    // normally.
    bay.FailPassThrough(error);
    auto request = Request({0x12, 0, 0, 0, 36, 0}, data);
    EXPECT_FALSE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
    EXPECT_EQ(bay.GetLastError(), error);
    EXPECT_NE(bay.Requests().back().status, 1);  // a failed call never reads as success
  }
  EXPECT_EQ(bay.Requests()[0].status, 5);
  // A failed call is still recorded as a request, but the drive itself ran no command.
  EXPECT_EQ(bay.Drive(2).CommandCount(0x12), 0u);
  bay.FailPassThrough(std::nullopt);
  auto request = Request({0x12, 0, 0, 0, 36, 0}, data);
  EXPECT_TRUE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
}

TEST_F(EmulatedPlatformTest, AspiLibraryAndSupportInfo) {
  const LibraryHandle lib = bay.LoadLibraryA("WNASPI32.DLL");
  ASSERT_NE(lib, 0);
  GetASPI32SupportInfoProc info;
  ASSERT_TRUE(bay.GetProcAddress(lib, "GetASPI32SupportInfo", info));
  // The high byte comes from the scenario's aspi.status and the low byte from aspi.adapters.
  EXPECT_EQ(info(), 0x0102u);  // SS_COMP, 2 adapters
  SendASPI32CommandProc send;
  EXPECT_TRUE(bay.GetProcAddress(lib, "SendASPI32Command", send));
  // An unknown export fails and also clears the procedure it was asked to fill.
  EXPECT_FALSE(bay.GetProcAddress(lib, "GetASPI32Buffer", send));
  EXPECT_FALSE(send);
  EXPECT_EQ(bay.LoadLibraryA("other.dll"), 0);

  // A null "aspi" entry means no ASPI library can be loaded, while "missing" lists exports that
  // the loaded library does not have.
  EmulatedPlatform none(ParseScenario(R"({"aspi": null})", "n.json"));
  EXPECT_EQ(none.LoadLibraryA("wnaspi32.dll"), 0);
  EmulatedPlatform lacking(ParseScenario(
      R"({"aspi": {"status": 1, "adapters": 1, "missing": ["SendASPI32Command"]}})", "m.json"));
  const LibraryHandle l = lacking.LoadLibraryA("wnaspi32.dll");
  ASSERT_NE(l, 0);
  EXPECT_TRUE(lacking.GetProcAddress(l, "GetASPI32SupportInfo", info));
  EXPECT_FALSE(lacking.GetProcAddress(l, "SendASPI32Command", send));
}

TEST_F(EmulatedPlatformTest, AspiCommandCompletesThroughTheEvent) {
  auto send = SendProc();
  Bytes data(56, 0xEE);
  auto srb = Srb(1, 2, {0x12, 0, 0, 0, 56, 0}, data);  // the letterless drive is reachable
  // The command has already run when SS_PENDING comes back: the status is final and the event is
  // set, so the infinite wait below returns at once instead of failing.
  EXPECT_EQ(send(srb), SS_PENDING);
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
  EXPECT_EQ(bay.WaitForSingleObject(srb.SRB_PostProc, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "VELOXA  ");
  const RequestRecord& r = bay.Requests().back();
  EXPECT_EQ(r.transport, "aspi");
  // Index 1 is the letterless drive at port 1, target 2, reached by adapter and target rather than
  // by a name.
  EXPECT_EQ(r.drive, 1u);
  EXPECT_EQ(r.status, SS_COMP);
}

TEST_F(EmulatedPlatformTest, AspiFailuresAndSense) {
  auto send = SendProc();
  Bytes data(16, 0xEE);
  // No device there, or no such adapter: refused at once, no event.
  auto absent = Srb(1, 7, {0x12, 0, 0, 0, 16, 0}, data);
  EXPECT_EQ(send(absent), SS_NO_DEVICE);
  EXPECT_EQ(absent.SRB_Status, SS_NO_DEVICE);
  EXPECT_EQ(bay.WaitForSingleObject(absent.SRB_PostProc, 0), WAIT_TIMEOUT);
  auto badHa = Srb(3, 5, {0x12, 0, 0, 0, 16, 0}, data);
  // Port 3 holds F at target 5, but the scenario declares only two adapters, so adapter 3 is
  // refused.
  EXPECT_EQ(send(badHa), SS_INVALID_HA);

  // CHECK CONDITION: SS_ERR, target status 2, SRB_SenseLen bytes of sense.
  auto refused = Srb(1, 0, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {});
  refused.SRB_BufLen = 0;
  EXPECT_EQ(send(refused), SS_PENDING);
  EXPECT_EQ(refused.SRB_Status, SS_ERR);
  EXPECT_EQ(refused.SRB_TargStat, 2);
  // Sixteen bytes are compared though SRB_SenseLen is 14; the two past it stay zero.
  EXPECT_EQ(Bytes(refused.SenseArea.begin(), refused.SenseArea.end()),
            (Bytes{0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0}));

  auto tooLong = Srb(1, 0, {0x12, 0, 0, 0, 16, 0}, data);
  // One byte more than the 16-byte buffer, refused before the drive.
  tooLong.SRB_BufLen = 17;
  EXPECT_EQ(send(tooLong), kSsInvalidSrb);
}

TEST_F(EmulatedPlatformTest, AspiModeSelectWithDirectionInReachesTheDrive) {
  auto send = SendProc();
  Bytes data{0, 0, 0, 0, 0x31, 2, 5, 0};
  // Unlike pass-through, ASPI hands the parameter data to the drive even though the SRB says the
  // direction is in; here they set E's speed to 3528.
  auto srb = Srb(1, 0, {0x15, 0, 0, 0, 8, 0}, data);
  EXPECT_EQ(send(srb), SS_PENDING);
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
  EXPECT_EQ(bay.CurrentSpeed(0), 3528);
  EXPECT_EQ(bay.Requests().back().dataOut, data);
}

TEST_F(EmulatedPlatformTest, AspiCanCompleteAtOnceWithoutTheEvent) {
  bay.SetAspiCompletesAtOnce(true);
  auto send = SendProc();
  Bytes data(36);
  auto srb = Srb(1, 0, {0x12, 0, 0, 0, 36, 0}, data);
  EXPECT_EQ(send(srb), SS_COMP);
  // Completing at once, the command never sets the event, so a waiter would find it unsignaled.
  EXPECT_EQ(bay.WaitForSingleObject(srb.SRB_PostProc, 0), WAIT_TIMEOUT);

  EmulatedPlatform immediate(ParseScenario(
      R"({"aspi": {"status": 1, "adapters": 1, "immediate": true}, "drives": [{"speeds": [706]}]})", "i.json"));
  SendASPI32CommandProc s;
  ASSERT_TRUE(immediate.GetProcAddress(immediate.LoadLibraryA("wnaspi32.dll"), "SendASPI32Command", s));
  // The copy keeps the fixture's buffer and event; adapter 0 and target 0 address the scenario's
  // only drive, which gives neither a port nor a target.
  SRB_ExecSCSICmd srb2 = srb;
  srb2.SRB_HaId = 0;
  srb2.SRB_Target = 0;
  EXPECT_EQ(s(srb2), SS_COMP);
}

TEST_F(EmulatedPlatformTest, EventsHaveManualAndAutoResetSemantics) {
  const Handle manual = bay.CreateEventA(true, false);
  ASSERT_NE(manual, NULL_HANDLE);
  EXPECT_EQ(bay.WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // An infinite wait on an unset event fails at once instead of blocking, since nothing else in
  // the bay could ever set it.
  EXPECT_EQ(bay.WaitForSingleObject(manual, INFINITE), WAIT_FAILED);  // would never end
  ASSERT_TRUE(bay.SetEvent(manual));
  EXPECT_EQ(bay.WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(bay.WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);  // stays set
  ASSERT_TRUE(bay.ResetEvent(manual));
  EXPECT_EQ(bay.WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // An auto-reset event created signaled satisfies exactly one wait.
  const Handle automatic = bay.CreateEventA(false, true);
  EXPECT_EQ(bay.WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(bay.WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // reset by the wait

  EXPECT_EQ(bay.OpenEventCount(), 2u);
  EXPECT_TRUE(bay.CloseHandle(manual));
  // A handle already closed cannot be closed again, and waiting on it fails.
  EXPECT_FALSE(bay.CloseHandle(manual));
  EXPECT_EQ(bay.WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(bay.OpenEventCount(), 1u);
  // Counts every wait made in this test, the failed ones too: eight calls above.
  EXPECT_EQ(bay.WaitCount(), 8u);

  // Once set, event creation fails and returns NULL_HANDLE.
  bay.FailCreateEvent(true);
  EXPECT_EQ(bay.CreateEventA(true, false), NULL_HANDLE);
}

}  // namespace
}  // namespace tachyra::platform::emulated

namespace tachyra::platform::emulated {
namespace {

// E at 8X loses its disc, gets a DVD, the bay resumes, G is plugged in and
// E unplugged.
constexpr const char* kEventBay = R"({
  "drives": [
    { "letter": "E", "port": 0, "target": 1, "speeds": [706, 1411, 2822], "currentSpeed": 1411 },
    { "letter": "F", "port": 0, "target": 2, "speeds": [706, 2822], "currentSpeed": 706 }
  ],
  "events": [
    { "atMs": 10, "letter": "E", "event": "medium", "medium": "none" },
    { "atMs": 20, "letter": "E", "event": "medium", "medium": "dvd" },
    { "atMs": 30, "event": "resume" },
    { "atMs": 40, "event": "add", "drive": { "letter": "G", "port": 1, "speeds": [706] } },
    { "atMs": 50, "letter": "E", "event": "remove" }
  ]
})";

TEST(EmulatedEventsTest, EventsChangeTheBayAndAreReportedAsTheSystemWould) {
  EmulatedPlatform bay(ParseScenario(kEventBay, "events.json"));
  const Handle e = bay.CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  std::array<std::uint8_t, 8> header{};
  // Reads an 8-byte header from E and returns its bytes 6 and 7 as a big-endian profile number.
  const auto profile = [&] {
    PassThroughRequest request{};
    request.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
    request.sptd.CdbLength = 10;
    request.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    request.sptd.DataTransferLength = header.size();
    request.sptd.DataBuffer = header;
    request.sptd.Cdb = {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
    std::uint32_t returned = 0;
    EXPECT_TRUE(bay.DeviceIoControl(e, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
    return getBe16(header, 6);
  };
  EXPECT_EQ(profile(), 0x0008);  // a CD by default

  // Plays every scripted event whose atMs is at most 10, so the medium removal at 10 ms takes
  // effect.
  bay.PlayEventsUntil(std::chrono::milliseconds(10));
  EXPECT_EQ(bay.Drive(0).CurrentMedium(), Medium::None);
  EXPECT_EQ(profile(), 0x0000);
  // E was set to 1411 in the scenario; a medium change puts it back to the top of its speed list,
  // 2822.
  EXPECT_EQ(bay.CurrentSpeed(0), 2822);  // a medium change resets the speed
  bay.PlayEventsUntil(std::chrono::milliseconds(30));
  EXPECT_EQ(profile(), 0x0010);
  // F started at 706, and the resume brings it to 2822, its highest speed.
  EXPECT_EQ(bay.CurrentSpeed(1), 2822);  // resume resets every drive
  auto events = bay.TakeDriveEvents();
  // The two medium changes and the resume from 10 to 30 ms; taking the events drains them, so a
  // second call finds none.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, DriveEventKind::MediumChanged);
  EXPECT_EQ(events[0].device, "\\\\.\\E:");
  // The address pair is E's port 0 and target 1 from the scenario.
  EXPECT_EQ(events[0].address, std::make_pair(std::uint8_t{0}, std::uint8_t{1}));
  EXPECT_EQ(events[2].kind, DriveEventKind::Resumed);
  EXPECT_TRUE(bay.TakeDriveEvents().empty());

  bay.PlayEventsUntil(std::chrono::milliseconds(50));
  events = bay.TakeDriveEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, DriveEventKind::DriveAdded);
  EXPECT_EQ(events[0].device, "\\\\.\\G:");
  EXPECT_EQ(events[1].kind, DriveEventKind::DriveRemoved);
  EXPECT_EQ(bay.GetDriveTypeA("G:\\"), DRIVE_CDROM);
  EXPECT_EQ(bay.GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(bay.DrivePresent(0));
  // A handle kept from before reaches nothing.
  PassThroughRequest request{};
  request.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
  request.sptd.CdbLength = 6;
  std::uint32_t returned = 0;
  // The request carries a 6-byte CDB and no data; it fails only because E was removed at 50 ms.
  EXPECT_FALSE(bay.DeviceIoControl(e, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned));
  EXPECT_EQ(bay.GetLastError(), 1167u);
}

TEST(EmulatedEventsTest, WatchingPlaysEventsInRealTimeOnItsOwnThread) {
  EmulatedPlatform bay(ParseScenario(kEventBay, "events.json"));
  std::mutex mutex;
  std::condition_variable signal;
  int notified = 0;
  // The watcher thread plays the scripted events by their atMs in real time and calls this
  // callback each time new events are ready.
  ASSERT_TRUE(bay.WatchDriveEvents([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++notified;
    signal.notify_one();
  }));
  std::vector<DriveEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_lock<std::mutex> lock(mutex);
  // The 10-second deadline keeps a missing event from hanging the test; notified is cleared before
  // the drain so a notice during the drain is not lost.
  while (seen.size() < 5 && signal.wait_until(lock, deadline, [&] { return notified > 0; })) {
    notified = 0;
    // The lock is released while draining, so the callback on the watcher thread is never kept
    // waiting.
    lock.unlock();
    for (DriveEvent& event : bay.TakeDriveEvents()) seen.push_back(std::move(event));
    lock.lock();
  }
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].kind, DriveEventKind::DriveRemoved);
}

TEST(EmulatedEventsTest, ABayWithoutEventsStillWatchesAndIsDestroyedAtOnce) {
  // The only event lies 86,400,000 ms ahead, so the watcher is still asleep when bay goes out of
  // scope.
  EmulatedPlatform bay(ParseScenario(R"({"events": [{"atMs": 86400000, "event": "resume"}]})", "x"));
  EXPECT_TRUE(bay.WatchDriveEvents([] {}));
  // The destructor wakes the sleeping thread; the test would hang otherwise.
}

}  // namespace
}  // namespace tachyra::platform::emulated
