// SG_IO outcomes map to the pass-through result: a completed command reports
// the drive's status, a failed one a system error code that never reads as
// success, and data that came with a status other than GOOD is cleared.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_sysfs.h"
#include "platform/linux/linux_platform.h"

namespace tachyra::platform::linux_backend {
namespace {

using testing::FakeDevice;
using testing::FakeSysfs;

// One row of the outcome table: the ioctl's errno (0 when the call itself succeeded), the three
// status fields of the returned header, and the expected result; scsiStatus is checked only when
// completed is true, error only when it is false.
struct OutcomeCase {
  const char* name;
  int err;
  std::uint8_t status;
  std::uint16_t host;
  std::uint16_t driver;
  bool completed;
  std::uint8_t scsiStatus;
  std::uint32_t error;
};
// gtest prints a failing parameter through this, so a failure names the row instead of dumping the
// struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SgOutcomeMapping : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SgOutcomeMapping, FollowsTheStatusConvention) {
  const OutcomeCase& c = GetParam();
  // Every header field other than the three set below stays zero, so each row isolates the effect
  // of its own status values.
  sg_io_hdr_t header{};
  header.status = c.status;
  header.host_status = c.host;
  header.driver_status = c.driver;
  const SgOutcome outcome = MapSgOutcome(c.err, header);
  EXPECT_EQ(outcome.completed, c.completed);
  // Only the field that matches the outcome kind is compared; the other may hold anything.
  if (c.completed) {
    EXPECT_EQ(outcome.scsiStatus, c.scsiStatus);
  } else {
    EXPECT_EQ(outcome.error, c.error);
  }
}

// Driver status 0x08 alone still completes (CheckConditionWithSense), while 0x04 or 0x06 fails;
// any nonzero host status fails even when the status byte is 0x02. The last argument names each
// instance after the row, so names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SgOutcomeMapping,
    ::testing::Values(
        OutcomeCase{"Good", 0, 0x00, 0, 0, true, 0x00, 0},
        OutcomeCase{"CheckConditionWithSense", 0, 0x02, 0, 0x08, true, 0x02, 0},
        OutcomeCase{"Busy", 0, 0x08, 0, 0, true, 0x08, 0},
        OutcomeCase{"HostNoConnect", 0, 0x00, 0x01, 0, false, 0, ERROR_IO_DEVICE},
        OutcomeCase{"HostTimeOut", 0, 0x00, 0x03, 0, false, 0, ERROR_SEM_TIMEOUT},
        // A status byte beside a host error was not the drive's answer.
        OutcomeCase{"HostErrorBesideCheckCondition", 0, 0x02, 0x07, 0x08, false, 0,
                    ERROR_IO_DEVICE},
        OutcomeCase{"DriverError", 0, 0x00, 0, 0x04, false, 0, ERROR_IO_DEVICE},
        OutcomeCase{"DriverTimeout", 0, 0x00, 0, 0x06, false, 0, ERROR_SEM_TIMEOUT},
        OutcomeCase{"IoctlEio", EIO, 0, 0, 0, false, 0, ERROR_IO_DEVICE},
        // errno 1 would read as success if it were passed through.
        OutcomeCase{"IoctlEperm", EPERM, 0, 0, 0, false, 0, ERROR_ACCESS_DENIED},
        OutcomeCase{"IoctlEacces", EACCES, 0, 0, 0, false, 0, ERROR_ACCESS_DENIED},
        OutcomeCase{"IoctlEnodev", ENODEV, 0, 0, 0, false, 0, ERROR_FILE_NOT_FOUND},
        OutcomeCase{"IoctlEnotty", ENOTTY, 0, 0, 0, false, 0, ERROR_INVALID_PARAMETER},
        OutcomeCase{"IoctlOther", EXDEV, 0, 0, 0, false, 0, ERROR_GEN_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

// Scans every errno from 1 to 199; zero is left out because it is the no-error value.
TEST(ErrorFromErrno, NoErrnoBecomesSuccessOrInvalidFunction) {
  for (int err = 1; err < 200; ++err) {
    const std::uint32_t code = ErrorFromErrno(err);
    EXPECT_NE(code, ERROR_SUCCESS) << err;
    EXPECT_NE(code, ERROR_INVALID_FUNCTION) << err;
  }
}

// What the stand-in for SG_IO saw and what it answers.
struct FakeDrive {
  // Taken before the fake writes its answer, so it holds the request exactly as the platform built
  // it.
  sg_io_hdr_t seen{};
  std::vector<std::uint8_t> cdb;
  // Returned as the call's result; any nonzero value is treated as the errno of a failed ioctl.
  int err = 0;
  std::uint8_t status = 0;
  std::uint16_t driverStatus = 0;
  // Lets a test check that the platform, not the drive, clears data that came with a status other
  // than GOOD.
  std::vector<std::uint8_t> dataIn;  // written to the buffer whatever the status
  std::vector<std::uint8_t> sense;
  // Counts invocations, so a test can prove that a refused request never reached SG_IO.
  int calls = 0;

  // Behaves like the ioctl: records the request, fills the data and sense buffers within the
  // limits the header gives, and sets the status bytes; host_status is left as the platform set
  // it.
  int operator()(int fd, sg_io_hdr_t& h) {
    EXPECT_GE(fd, 0);
    ++calls;
    seen = h;
    cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
    // The header's cmdp only points into the caller's request, so the CDB bytes are copied out
    // while they are still valid.
    auto* data = static_cast<std::uint8_t*>(h.dxferp);
    // Bounded by dxfer_len, so a no-data request (length 0, null pointer) is never written
    // through.
    for (std::size_t i = 0; i < dataIn.size() && i < h.dxfer_len; ++i) data[i] = dataIn[i];
    // With the 14 sense bytes of the check-condition test and mx_sb_len 32, n is 14 and sb_len_wr
    // reports 14.
    const std::size_t n = std::min<std::size_t>(sense.size(), h.mx_sb_len);
    std::copy_n(sense.begin(), n, h.sbp);
    h.sb_len_wr = static_cast<unsigned char>(n);
    h.status = status;
    h.driver_status = driverStatus;
    return err;
  }
};

// Each test gets a fake sysfs holding one sr0 device at 3:0:5:0, a platform whose SG_IO is routed
// to the fake drive, and a handle on C: opened through that platform.
class PassThrough : public ::testing::Test {
 protected:
  PassThrough() {
    FakeDevice cd;
    cd.address = "3:0:5:0";
    cd.sr = "sr0";
    // Members are built before the body runs, so the device is added after the platform exists and
    // is found when CreateFileA opens the drive.
    fs.Add(cd);
    drive = platform.CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  }

  // Fills the request as the drive layer does; DataBuffer is always the 64-byte buffer whatever
  // length is asked, so a length of 65 overruns it.
  PassThroughRequest Request(std::initializer_list<std::uint8_t> cdb, std::uint8_t dataIn,
                             std::uint32_t length) {
    PassThroughRequest r{};
    r.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
    r.sptd.TargetId = 1;
    r.sptd.CdbLength = static_cast<std::uint8_t>(cdb.size());
    r.sptd.SenseInfoLength = 32;
    r.sptd.DataIn = dataIn;
    r.sptd.DataTransferLength = length;
    // A value this large reaches SG_IO as kMaxTimeoutSeconds * 1000 ms, while the 30 set in one
    // test arrives as 30000 ms.
    r.sptd.TimeOutValue = 108000;
    r.sptd.DataBuffer = buffer;
    r.sptd.SenseInfoOffset = 48;
    std::copy(cdb.begin(), cdb.end(), r.sptd.Cdb.begin());
    return r;
  }

  FakeSysfs fs;
  // Declared before platform, so the lambda that forwards to it never sees an unconstructed
  // object.
  FakeDrive fake;
  LinuxPlatform platform{fs.sys(), fs.dev(),
                         [this](int fd, sg_io_hdr_t& h) { return fake(fd, h); }};
  Handle drive = INVALID_HANDLE_VALUE;
  std::array<std::uint8_t, 64> buffer{};
};

TEST_F(PassThrough, GoodDataInCommandKeepsItsDataAndSendsTheRequestAsAsked) {
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  fake.dataIn = {0x05, 0x80, 0x05};
  auto r = Request({0x12, 0, 0, 0, 56, 0}, SCSI_IOCTL_DATA_IN, 56);
  std::uint32_t returned = 0;
  ASSERT_TRUE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, r, returned));
  EXPECT_EQ(r.sptd.ScsiStatus, 0);
  EXPECT_EQ(returned, PASS_THROUGH_REQUEST_SIZE);
  // 'S' is the interface id the Linux sg v3 header requires.
  EXPECT_EQ(fake.seen.interface_id, 'S');
  EXPECT_EQ(fake.seen.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(fake.cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 56, 0}));
  EXPECT_EQ(fake.seen.dxfer_len, 56u);
  EXPECT_EQ(fake.seen.dxferp, buffer.data());  // no copy in between
  EXPECT_EQ(fake.seen.mx_sb_len, 32);
  EXPECT_EQ(fake.seen.timeout, kMaxTimeoutSeconds * 1000);
  EXPECT_EQ(buffer[0], 0x05);
  EXPECT_EQ(buffer[2], 0x05);
}

// Driver status 0x08 beside status 0x02 still counts as a completed command: the call succeeds and
// reports the drive's status and sense.
TEST_F(PassThrough, CheckConditionReportsStatusAndSenseAndClearsTheData) {
  fake.status = 0x02;
  fake.driverStatus = 0x08;
  fake.dataIn = {0xDE, 0xAD, 0xBE, 0xEF};  // stale bytes an earlier command left
  fake.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
  auto r = Request({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 30, 0}, SCSI_IOCTL_DATA_IN, 38);
  r.sptd.TimeOutValue = 30;
  std::uint32_t returned = 0;
  ASSERT_TRUE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, r, returned));
  EXPECT_EQ(r.sptd.ScsiStatus, 0x02);
  EXPECT_EQ(fake.seen.cmd_len, 10);
  EXPECT_EQ(fake.seen.timeout, 30000u);
  // The whole buffer is checked, so none of the four bytes the fake wrote may survive.
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(r.SenseBuf[0], 0x70);
  EXPECT_EQ(r.SenseBuf[2], 0x05);
  EXPECT_EQ(r.SenseBuf[12], 0x20);
  // Index 14 lies one past the 14 sense bytes the fake supplied.
  EXPECT_EQ(r.SenseBuf[14], 0x00);
}

TEST_F(PassThrough, FailedCallReportsASystemErrorAndClearsTheData) {
  fake.err = EPERM;
  fake.dataIn = {0x11, 0x22};
  auto r = Request({0x1A, 0, 0x2A, 0, 30, 0}, SCSI_IOCTL_DATA_IN, 42);
  // Starts at 7 so the test proves a failed call writes 0 rather than leaving the value alone.
  std::uint32_t returned = 7;
  EXPECT_FALSE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, r, returned));
  EXPECT_EQ(platform.GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);
}

// The direction follows the flag only when there is data: DATA_IN with length 0 goes out as
// SG_DXFER_NONE with a null pointer.
TEST_F(PassThrough, DataOutAndNoDataDirections) {
  buffer[0] = 0x31;
  auto select = Request({0x15, 0x10, 0, 0, 8, 0}, SCSI_IOCTL_DATA_OUT, 8);
  std::uint32_t returned = 0;
  // Clearing applies to data coming in, so a refused data-out command keeps the bytes it sent.
  fake.status = 0x02;  // refused: the data sent stays as it was
  ASSERT_TRUE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, select, returned));
  EXPECT_EQ(fake.seen.dxfer_direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(fake.seen.dxfer_len, 8u);
  EXPECT_EQ(buffer[0], 0x31);

  fake.status = 0;
  auto speed = Request({0xBB, 0, 0x06, 0xE4, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 0);
  ASSERT_TRUE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, speed, returned));
  EXPECT_EQ(fake.seen.dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(fake.seen.dxfer_len, 0u);
  EXPECT_EQ(fake.seen.dxferp, nullptr);
  EXPECT_EQ(fake.seen.cmd_len, 12);
}

// Three refusals: a length beyond the 64-byte buffer, an empty CDB, and a handle the platform
// never issued; the call count at the end proves none of them reached the drive.
TEST_F(PassThrough, MalformedRequestsAreRefusedUnsent) {
  std::uint32_t returned = 0;
  auto tooLong = Request({0x12, 0, 0, 0, 56, 0}, SCSI_IOCTL_DATA_IN, 65);  // beyond the buffer
  EXPECT_FALSE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, tooLong, returned));
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_PARAMETER);
  auto noCdb = Request({}, SCSI_IOCTL_DATA_IN, 0);
  EXPECT_FALSE(platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, noCdb, returned));
  auto fine = Request({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 0);
  EXPECT_FALSE(
      platform.DeviceIoControl(drive + 1000, IOCTL_SCSI_PASS_THROUGH_DIRECT, fine, returned));
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(fake.calls, 0);
}

// Each request becomes one JSON line in a file beside the fake sysfs root; the first line carries
// a check-condition status, the second a failed ioctl's system error code.
TEST_F(PassThrough, EveryRequestIsTracedWithItsAddressAndResult) {
  const auto path = fs.sys().parent_path() / "trace.jsonl";
  platform.SetTrace(std::make_unique<TraceWriter>(path.string()));
  fake.status = 0x02;
  auto r = Request({0xBB, 0, 0x06, 0xE4, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 0);
  std::uint32_t returned = 0;
  platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, r, returned);
  fake.status = 0;
  fake.err = EIO;
  buffer[0] = 0x8A;
  auto select = Request({0x15, 0x10, 0, 0, 2, 0}, SCSI_IOCTL_DATA_OUT, 2);
  platform.DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, select, returned);

  // The writer is still owned by the platform here, so both lines must already be in the file when
  // it is read.
  std::ifstream in(path);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["transport"], "passthrough");
  EXPECT_EQ(lines[0]["ha"], 0);  // host 3 is the only port
  EXPECT_EQ(lines[0]["target"], 5);
  // The CDB is logged as lowercase hex bytes separated by single spaces.
  EXPECT_EQ(lines[0]["cdb"], "bb 00 06 e4 ff ff 00 00 00 00 00 00");
  EXPECT_EQ(lines[0]["status"], 2);
  EXPECT_EQ(lines[0]["DataIn"], 1);
  EXPECT_EQ(lines[0]["TimeOutValue"], 108000);
  EXPECT_EQ(lines[1]["status"], static_cast<int>(ERROR_IO_DEVICE));
  // For a data-out request the outgoing bytes are logged, two here as DataTransferLength asks.
  EXPECT_EQ(lines[1]["data"], "8a 00");
}

}  // namespace
}  // namespace tachyra::platform::linux_backend
