// The drive layer's discovery, identification and commands over this
// backend: what the port scan, the address map and the identification walk
// make of a machine's kernel addresses, and which device a command reaches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "fake_sysfs.h"
#include "platform/linux/linux_platform.h"

namespace tachyra::platform::linux_backend {
namespace {

using testing::FakeDevice;
using testing::FakeSysfs;

class DriveLayerOnLinux : public ::testing::Test {
 protected:
  DriveLayerOnLinux() {
    FakeDevice disk;
    disk.address = "0:0:0:0";
    disk.type = 0;
    fs.Add(disk);
    FakeDevice cd;  // beside the disk, on host 0
    cd.address = "0:0:1:0";
    cd.sr = "sr0";
    fs.Add(cd);
    FakeDevice otherDisk;  // a host between them with no drive
    otherDisk.address = "3:0:0:0";
    otherDisk.type = 0;
    fs.Add(otherDisk);
    FakeDevice usb;  // a hot-plugged drive on a high host number
    usb.address = "9:0:2:0";
    usb.sr = "sr1";
    usb.vendor = "ACME";
    usb.model = "DVD-RW X1";
    usb.rev = "1.0";
    fs.Add(usb);
  }

  // The inode of /dev/<name> in the fake tree, to tell which device an fd is.
  ino_t Inode(const char* name) const {
    struct stat info {};
    EXPECT_EQ(::stat((fs.dev() / name).c_str(), &info), 0);
    return info.st_ino;
  }

  FakeSysfs fs;
  int sgIoErrno = 0;
  std::uint8_t scsiStatus = 0;
  std::vector<ino_t> reached;  // the device each command went to
  std::vector<std::uint8_t> opcodes;
  LinuxPlatform platform{fs.sys(), fs.dev(), [this](int fd, sg_io_hdr_t& h) {
                           struct stat info {};
                           EXPECT_EQ(::fstat(fd, &info), 0);
                           reached.push_back(info.st_ino);
                           opcodes.push_back(h.cmdp[0]);
                           h.status = scsiStatus;
                           return sgIoErrno;
                         }};
  drive::ScsiTransport transport{platform};
  commands::DriveCommands commands{transport};
};

TEST_F(DriveLayerOnLinux, FindsAndIdentifiesEveryDriveWithoutSendingCommands) {
  EXPECT_EQ(transport.InitScsi(), 2);  // hosts 0 and 9 carry drives
  EXPECT_TRUE(transport.state().UsePassThrough);
  EXPECT_EQ(transport.state().AddressMap[0 * 16 + 1], 0);
  EXPECT_EQ(transport.state().AddressMap[1 * 16 + 2], 1);

  commands::InquiryStrings strings;
  EXPECT_EQ(commands.InquiryDrive(0, 1, strings), 1);
  EXPECT_EQ(strings.vendor, "QEMU    ");
  EXPECT_EQ(strings.product, "QEMU CD-ROM     ");
  EXPECT_EQ(commands.InquiryDrive(1, 2, strings), 1);
  EXPECT_EQ(strings.vendor, "ACME    ");
  EXPECT_EQ(strings.product, "DVD-RW X1       ");
  EXPECT_EQ(strings.revision, "1.0 ");
  EXPECT_EQ(commands.InquiryDrive(0, 0, strings), 0);  // the disk
  EXPECT_EQ(commands.InquiryDrive(2, 0, strings), 0);  // no third port
  EXPECT_TRUE(opcodes.empty());
}

TEST_F(DriveLayerOnLinux, CommandsReachTheDeviceOfTheirAddressWithTheStatusConvention) {
  ASSERT_EQ(transport.InitScsi(), 2);
  EXPECT_EQ(commands.SetReadSpeed(1, 2, 706), 1);
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0], Inode("sr1"));
  EXPECT_EQ(opcodes[0], 0xBB);

  scsiStatus = 0x02;
  EXPECT_EQ(commands.SetReadSpeed(0, 1, 706), 2);
  EXPECT_EQ(reached.back(), Inode("sr0"));

  scsiStatus = 0;
  sgIoErrno = EPERM;  // a read-only descriptor for a non-root user
  EXPECT_EQ(commands.SetReadSpeed(0, 1, 706), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(commands.SetReadSpeed(0, 3, 706), drive::kStatusNotSent);
}

}  // namespace
}  // namespace tachyra::platform::linux_backend
