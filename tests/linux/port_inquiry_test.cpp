// A port's inquiry data is built from the identities sysfs holds, in the
// layout the drive layer walks, without sending the drives any command.
#include "platform/linux/port_inquiry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_sysfs.h"
#include "platform/bytes.h"
#include "platform/linux/linux_platform.h"

namespace tachyra::platform::linux_backend {
namespace {

using testing::FakeDevice;
using testing::FakeSysfs;

// The first 36 bytes the QEMU scsi-cd keeps in its `inquiry` attribute,
// followed by bytes the list must not carry.
std::vector<std::uint8_t> QemuCdInquiry() {
  // Byte 0 is device type 5, the same type FakeDevice gives a drive, and byte 4 holds 31 more
  // bytes after the first five. That makes 36 bytes, which these 8 bytes plus the 28 characters
  // fill.
  std::vector<std::uint8_t> bytes = {0x05, 0x80, 0x05, 0x12, 0x1f, 0x00, 0x00, 0x12};
  for (char c : std::string("QEMU    QEMU CD-ROM     2.5+"))
    bytes.push_back(static_cast<std::uint8_t>(c));
  // The 0xEE filler after byte 36 shows whether the listing copies the whole 96-byte attribute or
  // only the 36-byte inquiry.
  bytes.resize(96, 0xEE);
  return bytes;
}

// Host 0 channel 0 holds the drive and the disk and becomes port 0. Host 0 channel 1 holds only a
// type-1 device that sr did not claim, so it gets no port. Host 2 holds the IDE drive and becomes
// port 1.
class PortInquiry : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDevice cd;
    cd.address = "0:0:0:0";
    cd.sr = "sr0";
    cd.inquiry = QemuCdInquiry();
    fs.Add(cd);
    FakeDevice disk;  // same host and channel: listed, but not a drive
    disk.address = "0:0:1:0";
    disk.type = 0;
    disk.inquiry = std::vector<std::uint8_t>(36, 0x00);
    fs.Add(disk);
    FakeDevice other;  // another channel of host 0: another port's business
    other.address = "0:1:0:0";
    other.type = 1;
    fs.Add(other);
    FakeDevice ide;  // no `inquiry` attribute: built from type/vendor/model/rev
    ide.address = "2:0:1:0";
    ide.sr = "sr1";
    ide.vendor = "ACME";
    ide.model = "DVD";
    ide.rev = "1";
    fs.Add(ide);
  }

  // Prefills the buffer with 0xAA so a test can see which bytes the answer overwrote. `returned`
  // and `ok` are set by DeviceIoControl.
  std::vector<std::uint8_t> Ask(const char* port, std::size_t size, std::uint32_t& returned,
                                bool& ok) {
    std::vector<std::uint8_t> answer(size, 0xAA);
    const Handle h = platform.CreateFileA(port, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << port;
    ok = platform.DeviceIoControl(h, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned);
    return answer;
  }

  FakeSysfs fs;
  // Every test here fails if identification reaches the SG_IO callback.
  LinuxPlatform platform{fs.sys(), fs.dev(), [](int, sg_io_hdr_t&) -> int {
                           ADD_FAILURE() << "identification must send no command";
                           return EIO;
                         }};
};

TEST_F(PortInquiry, ListsEveryDeviceOfItsHostAndChannelWithCachedInquiryBytes) {
  std::uint32_t returned = 0;
  bool ok = false;
  const auto a = Ask("\\\\.\\SCSI0:", IOCTL_ANSWER_BUFFER_SIZE, returned, ok);
  ASSERT_TRUE(ok);
  const std::span<const std::uint8_t> answer(a);

  // The header lists one bus. Its two units are the drive and the disk on host 0 channel 0; the
  // device on channel 1 is left out.
  EXPECT_EQ(answer[adapter_bus_info::NumberOfBuses], 1);
  EXPECT_EQ(answer[adapter_bus_info::BusData + adapter_bus_info::NumberOfLogicalUnits], 2);
  const std::uint32_t first =
      getLe32(answer, adapter_bus_info::BusData + adapter_bus_info::InquiryDataOffset);
  EXPECT_EQ(first, 12u);

  using namespace inquiry_data_entry;
  // Entry 1: the CD-ROM at target 0, the first 36 cached bytes.
  EXPECT_EQ(answer[first + PathId], 0);
  EXPECT_EQ(answer[first + TargetId], 0);
  EXPECT_EQ(answer[first + Lun], 0);
  EXPECT_EQ(answer[first + DeviceClaimed], 1);
  EXPECT_EQ(getLe32(answer, first + InquiryDataLength), 36u);
  const auto cached = QemuCdInquiry();
  EXPECT_TRUE(
      std::equal(cached.begin(), cached.begin() + 36, answer.begin() + first + InquiryData));
  const std::uint32_t second = getLe32(answer, first + NextInquiryDataOffset);
  EXPECT_EQ(second, 60u);  // 12 + 36 bytes, on an 8-byte boundary

  // Entry 2: the disk at target 1, the last one.
  EXPECT_EQ(answer[second + TargetId], 1);
  EXPECT_EQ(answer[second + DeviceClaimed], 0);
  EXPECT_EQ(answer[second + InquiryData], 0x00);
  EXPECT_EQ(getLe32(answer, second + NextInquiryDataOffset), 0u);
  // 108 is where the second entry starts (60) plus its 48 bytes, so each entry is 48 bytes with 36
  // of inquiry data.
  EXPECT_EQ(returned, 108u);
  // Nothing past the answer was touched.
  EXPECT_TRUE(
      std::all_of(answer.begin() + returned, answer.end(), [](auto b) { return b == 0xAA; }));
}

// The IDE drive on host 2 answers as port 1. With no cached bytes, the inquiry is rebuilt from the
// text attributes.
TEST_F(PortInquiry, BuildsInquiryBytesFromTextAttributesWhenNoneAreCached) {
  std::uint32_t returned = 0;
  bool ok = false;
  const auto a = Ask("\\\\.\\SCSI1:", IOCTL_ANSWER_BUFFER_SIZE, returned, ok);
  ASSERT_TRUE(ok);
  const std::span<const std::uint8_t> answer(a);
  EXPECT_EQ(answer[adapter_bus_info::BusData + adapter_bus_info::NumberOfLogicalUnits], 1);
  const std::size_t at = 12;
  EXPECT_EQ(answer[at + inquiry_data_entry::TargetId], 1);
  const auto inquiry = answer.subspan(at + inquiry_data_entry::InquiryData, 36);
  std::vector<std::uint8_t> expected(36, 0);
  // The type comes from the `type` attribute and byte 4 is 31, as in a cached inquiry; the
  // removable bit stays zero.
  expected[0] = 0x05;
  expected[4] = 31;
  // Vendor, model and revision are space-padded to 8, 16 and 4 bytes, starting at byte 8.
  const std::string fields = "ACME    DVD             1   ";
  std::copy(fields.begin(), fields.end(), expected.begin() + 8);
  EXPECT_EQ(std::vector<std::uint8_t>(inquiry.begin(), inquiry.end()), expected);
  EXPECT_EQ(getLe32(answer, at + inquiry_data_entry::NextInquiryDataOffset), 0u);
}

// Only hosts with an optical drive count, which gives ports 0 and 1. Port 2 reports
// ERROR_FILE_NOT_FOUND.
TEST_F(PortInquiry, PortsBeyondTheDrivesDoNotOpen) {
  // Host 0 channel 1 has no optical drive: two ports only.
  EXPECT_EQ(platform.CreateFileA("\\\\.\\SCSI2:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  // A port name needs a non-negative decimal number and a trailing colon.
  for (const char* bad : {"\\\\.\\SCSI:", "\\\\.\\SCSIx:", "\\\\.\\SCSI0", "\\\\.\\SCSI-1:"}) {
    EXPECT_EQ(platform.CreateFileA(bad, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE)
        << bad;
  }
}

TEST_F(PortInquiry, ShortBuffersKeepTheDrivesOrFail) {
  std::uint32_t returned = 0;
  bool ok = true;
  // 11 bytes is one short of the 12-byte header, so the call fails with ERROR_INVALID_PARAMETER.
  Ask("\\\\.\\SCSI0:", 11, returned, ok);  // not even the header
  EXPECT_FALSE(ok);
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_PARAMETER);

  // Room for one entry: the drive stays, the disk goes.
  const auto a = Ask("\\\\.\\SCSI0:", 12 + 48, returned, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(returned, 60u);
  EXPECT_EQ(a[adapter_bus_info::BusData + adapter_bus_info::NumberOfLogicalUnits], 1);
  EXPECT_EQ(a[12 + inquiry_data_entry::InquiryData], 0x05);
  EXPECT_EQ(getLe32(a, 12 + inquiry_data_entry::NextInquiryDataOffset), 0u);
}

// IOCTL_SCSI_GET_ADDRESS needs a drive-letter handle and IOCTL_SCSI_GET_INQUIRY_DATA needs a port
// handle. Mixing them up gives ERROR_INVALID_HANDLE.
TEST_F(PortInquiry, AddressAndInquiryRequestsNeedTheRightHandle) {
  const Handle drive =
      platform.CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  const Handle port =
      platform.CreateFileA("\\\\.\\SCSI0:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
  std::uint32_t returned = 0;
  EXPECT_FALSE(platform.DeviceIoControl(port, IOCTL_SCSI_GET_ADDRESS, answer, returned));
  EXPECT_FALSE(platform.DeviceIoControl(drive, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned));
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(platform.CloseHandle(port));
  // After CloseHandle, the handle no longer answers requests, and closing it a second time fails.
  EXPECT_FALSE(platform.DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned));
  EXPECT_FALSE(platform.CloseHandle(port));
}

}  // namespace
}  // namespace tachyra::platform::linux_backend
