// The rest of the system calls on Linux: no ASPI, a version of its own,
// device open failures that say why, and in-process events.
#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "platform/linux/drive_events.h"

namespace tachyra::platform::linux_backend {
namespace {

using testing::FakeDevice;
using testing::FakeSysfs;

TEST(LinuxPlatform, HasNoAspiAndReportsASystemOutsideTheWindowsFamilies) {
  FakeSysfs fs;
  LinuxPlatform platform(fs.sys(), fs.dev());
  EXPECT_EQ(platform.LoadLibraryA("wnaspi32.dll"), 0);
  GetASPI32SupportInfoProc proc = [] { return 0u; };
  EXPECT_FALSE(platform.GetProcAddress(1, "GetASPI32SupportInfo", proc));
  EXPECT_FALSE(proc);

  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  ASSERT_TRUE(platform.GetVersionExA(info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_OTHER);
  EXPECT_EQ(std::string(info.szCSDVersion.data()).rfind("Linux ", 0), 0u);
  OSVERSIONINFOA wrongSize{};
  wrongSize.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(platform.GetVersionExA(wrongSize));
}

TEST(LinuxPlatform, OpensDrivesByLetterAndNamesTheirDevice) {
  FakeSysfs fs;
  FakeDevice a;
  a.address = "0:0:0:0";
  a.sr = "sr0";
  fs.Add(a);
  FakeDevice b;
  b.address = "1:0:0:0";
  b.sr = "sr1";
  b.deviceNode = false;  // sysfs knows it, /dev lacks the node
  fs.Add(b);
  LinuxPlatform platform(fs.sys(), fs.dev());

  const Handle c =
      platform.CreateFileA("\\\\.\\c:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform.DeviceName(c), (fs.dev() / "sr0").string());
  EXPECT_EQ(platform.CreateFileA("\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  for (const char* bad : {"\\\\.\\E:", "\\\\.\\A:", "C:", "\\\\.\\C:\\", "/dev/sr0"}) {
    EXPECT_EQ(platform.CreateFileA(bad, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE)
        << bad;
  }
  // One drive opened: nothing to complain about.
  EXPECT_EQ(platform.AccessProblem(), "");
  EXPECT_TRUE(platform.CloseHandle(c));
  EXPECT_FALSE(platform.CloseHandle(c));
  EXPECT_EQ(platform.DeviceName(c), "");
}

TEST(LinuxPlatform, AccessProblemNamesTheDeviceTheReasonAndTheFix) {
  FakeSysfs fs;
  FakeDevice a;
  a.address = "0:0:0:0";
  a.sr = "sr0";
  a.deviceNode = false;
  fs.Add(a);
  LinuxPlatform platform(fs.sys(), fs.dev());
  // Asked before any open was tried: it finds out itself.
  const std::string problem = platform.AccessProblem();
  EXPECT_EQ(problem.rfind((fs.dev() / "sr0").string() + ": No such file or directory \u2014 ", 0),
            0u)
      << problem;
  EXPECT_NE(problem.find("device node"), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos);
}

TEST(LinuxPlatform, EventsKeepTheirStateWithinTheProcess) {
  FakeSysfs fs;
  LinuxPlatform platform(fs.sys(), fs.dev());
  const Handle manual = platform.CreateEventA(true, true);
  const Handle automatic = platform.CreateEventA(false, true);
  ASSERT_NE(manual, NULL_HANDLE);
  ASSERT_NE(automatic, manual);
  EXPECT_EQ(platform.WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform.WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform.WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform.WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(platform.ResetEvent(manual));
  EXPECT_EQ(platform.WaitForSingleObject(manual, 1), WAIT_TIMEOUT);
  // Nothing could ever signal it: an endless wait fails instead of hanging.
  EXPECT_EQ(platform.WaitForSingleObject(manual, INFINITE), WAIT_FAILED);
  EXPECT_TRUE(platform.CloseHandle(manual));
  EXPECT_EQ(platform.WaitForSingleObject(manual, 0), WAIT_FAILED);
}

// What a real kernel sends for optical drives (seen under QEMU with the
// distribution kernel): a "change" with DISK_MEDIA_CHANGE=1 when its polling
// finds a disc gone or new, DISK_EJECT_REQUEST=1 for the eject button, and
// "add"/"remove" for drives; every other block device and change is noise.
TEST(LinuxDriveEvents, TellsMediumChangesArrivalsAndRemovalsOfOpticalDrivesOnly) {
  struct Case {
    BlockUevent uevent;
    std::optional<DriveEventKind> kind;
  };
  const Case cases[] = {
      {{"change", "sr1", true, false}, DriveEventKind::MediumChanged},
      {{"change", "sr0", false, true}, DriveEventKind::MediumChanged},
      {{"change", "sr12", true, true}, DriveEventKind::MediumChanged},
      {{"add", "sr0", false, false}, DriveEventKind::DriveAdded},
      {{"remove", "sr3", false, false}, DriveEventKind::DriveRemoved},
      // A change without a disk event: revalidation, a new size, a rule's
      // "change" trigger.
      {{"change", "sr0", false, false}, std::nullopt},
      {{"bind", "sr0", false, false}, std::nullopt},
      {{"change", "sda", true, false}, std::nullopt},
      {{"add", "sr", false, false}, std::nullopt},
      {{"change", "sr0p1", true, false}, std::nullopt},
      {{"change", "srx", true, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uevent.action + " " + c.uevent.sysname);
    const std::optional<DriveEvent> event = DriveEventOf(c.uevent, "/dev");
    ASSERT_EQ(event.has_value(), c.kind.has_value());
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind);
    EXPECT_EQ(event->device, "/dev/" + c.uevent.sysname);
  }
}

}  // namespace
}  // namespace tachyra::platform::linux_backend
