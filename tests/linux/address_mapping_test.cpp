// Kernel addresses of optical drives become drive letters, port numbers and
// target ids the way the drive layer walks them.
#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "platform/linux/linux_platform.h"

namespace tachyra::platform::linux_backend {
namespace {

using testing::FakeDevice;
using testing::FakeSysfs;

TEST(ParseKernelAddress, AcceptsOnlyFourDecimalNumbers) {
  const auto ok = ParseKernelAddress("10:2:15:3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, 10u);
  EXPECT_EQ(ok->channel, 2u);
  EXPECT_EQ(ok->target, 15u);
  EXPECT_EQ(ok->lun, 3u);
  for (const char* bad : {"", "1:0:0", "1:0:0:0:0", "a:0:0:0", "1:0:0:", ":0:0:0", "1:-1:0:0",
                          "99999999999:0:0:0", "1:0:0:0 "}) {
    EXPECT_FALSE(ParseKernelAddress(bad)) << '"' << bad << '"';
  }
}

struct Expected {
  int port;
  int target;
  int lun;
};

struct MappingCase {
  const char* name;
  std::vector<FakeDevice> devices;
  // One entry per optical drive, in letter order (C, D, ...).
  std::vector<Expected> letters;
};
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

FakeDevice Drive(const char* address, const char* sr) {
  FakeDevice d;
  d.address = address;
  d.sr = sr;
  return d;
}

FakeDevice Disk(const char* address) {
  FakeDevice d;
  d.address = address;
  d.type = 0;
  d.model = "QEMU HARDDISK   ";
  return d;
}

class AddressMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(AddressMapping, EachLetterAnswersItsPortAndTarget) {
  const MappingCase& c = GetParam();
  FakeSysfs fs;
  for (const FakeDevice& d : c.devices) fs.Add(d);
  LinuxPlatform platform(fs.sys(), fs.dev(), [](int, sg_io_hdr_t&) { return EIO; });

  for (std::size_t i = 0; i < c.letters.size(); ++i) {
    const char letter = static_cast<char>('C' + i);
    SCOPED_TRACE(std::string("letter ") + letter);
    ASSERT_EQ(platform.GetDriveTypeA(std::string(1, letter) + ":\\"), DRIVE_CDROM);
    const Handle h = platform.CreateFileA(std::string("\\\\.\\") + letter + ":", GENERIC_READ,
                                          FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
    std::uint32_t returned = 0;
    ASSERT_TRUE(platform.DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, answer, returned));
    EXPECT_EQ(returned, scsi_address::Size);
    EXPECT_EQ(answer[scsi_address::Length], scsi_address::Size);
    EXPECT_EQ(answer[scsi_address::PortNumber], c.letters[i].port);
    EXPECT_EQ(answer[scsi_address::PathId], 0);
    EXPECT_EQ(answer[scsi_address::TargetId], c.letters[i].target);
    EXPECT_EQ(answer[scsi_address::Lun], c.letters[i].lun);
  }
  const char after = static_cast<char>('C' + c.letters.size());
  EXPECT_NE(platform.GetDriveTypeA(std::string(1, after) + ":\\"), DRIVE_CDROM);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, AddressMapping,
    ::testing::Values(
        MappingCase{"OneVirtioDrive", {Drive("0:0:0:0", "sr0")}, {{0, 0, 0}}},
        MappingCase{"TwoDrivesOnOneHost",
                    {Drive("0:0:0:0", "sr0"), Drive("0:0:3:0", "sr1")},
                    {{0, 0, 0}, {0, 3, 0}}},
        // Channels of one host are ports of their own; a USB drive arrives
        // as host 6 after some hot-plugs and still gets the next port.
        MappingCase{"HostsZeroOneSixWithChannels",
                    {Drive("0:0:0:0", "sr0"), Drive("0:1:2:0", "sr1"), Drive("1:0:0:0", "sr2"),
                     Drive("6:0:0:0", "sr3")},
                    {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}, {3, 0, 0}}},
        // A SATA disk on host 0 carries no drive and gets no port; the IDE
        // drive (secondary slave) and the SATA drive sit on hosts of their own.
        MappingCase{"IdeAndSataOnHostsOfTheirOwn",
                    {Disk("0:0:0:0"), Drive("2:0:1:0", "sr0"), Drive("4:0:0:0", "sr1")},
                    {{0, 1, 0}, {1, 0, 0}}},
        // Hosts 1 to 8 carry no drive: the drive on host 9 is port 1, so the
        // port scan, which stops at the first gap, still reaches it.
        MappingCase{"GapInHostNumbers",
                    {Drive("0:0:0:0", "sr0"), Disk("1:0:0:0"), Disk("5:0:0:0"),
                     Drive("9:0:0:0", "sr1")},
                    {{0, 0, 0}, {1, 0, 0}}},
        // Letters follow the kernel's srN numbering, not the address order.
        MappingCase{"LettersFollowSrNumbering",
                    {Drive("0:0:0:0", "sr1"), Drive("3:0:0:0", "sr0")},
                    {{1, 0, 0}, {0, 0, 0}}},
        // A target or unit beyond one byte is clamped, never wrapped onto a
        // low number that another drive may own.
        MappingCase{"WideTargetClampedNotWrapped",
                    {Drive("0:0:256:0", "sr0"), Drive("0:0:0:300", "sr1")},
                    {{0, 255, 0}, {0, 0, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressMapping, NoDrivesMeansNoCdRomLetterAndNoPort) {
  FakeSysfs fs;
  fs.Add(Disk("0:0:0:0"));
  LinuxPlatform platform(fs.sys(), fs.dev());
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_NE(platform.GetDriveTypeA(std::string(1, letter) + ":\\"), DRIVE_CDROM) << letter;
  }
  EXPECT_EQ(platform.CreateFileA("\\\\.\\SCSI0:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform.AccessProblem(), "");
}

TEST(AddressMapping, LettersAAndBAndMalformedRootsAreNeverCdRoms) {
  FakeSysfs fs;
  fs.Add(Drive("0:0:0:0", "sr0"));
  fs.Add(Drive("0:0:1:0", "sr1"));
  LinuxPlatform platform(fs.sys(), fs.dev());
  EXPECT_EQ(platform.GetDriveTypeA("c:\\"), DRIVE_CDROM);
  for (const char* root : {"A:\\", "B:\\", "C:", "C:/", "CC:\\", "", "1:\\"}) {
    EXPECT_NE(platform.GetDriveTypeA(root), DRIVE_CDROM) << root;
  }
}

}  // namespace
}  // namespace tachyra::platform::linux_backend
