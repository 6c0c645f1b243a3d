// The platform's calls on the real system (under Wine here): version,
// drive types, device open, events, and the ASPI path of the drive layer
// through a library of ours loaded by name, with the system's own events.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "drive/scsi_transport.h"
#include "platform/windows/windows_platform.h"

namespace tachyra::platform::windows_backend {
namespace {

TEST(WindowsPlatform, VersionIsOfTheNtFamilyAndAskedForWithItsSize) {
  WindowsPlatform platform;
  OSVERSIONINFOA info{};
  // GetVersionExA accepts only this size; 100 is refused with ERROR_INVALID_PARAMETER.
  info.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  ASSERT_TRUE(platform.GetVersionExA(info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GE(info.dwMajorVersion, 5u);

  OSVERSIONINFOA wrong{};
  wrong.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(platform.GetVersionExA(wrong));
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WindowsPlatform, DriveTypesAndDevicesThatDoNotOpen) {
  WindowsPlatform platform;
  EXPECT_EQ(platform.GetDriveTypeA("C:\\"), DRIVE_FIXED);
  // This assumes the test prefix has no Q: drive.
  EXPECT_EQ(platform.GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);

  // No port device opens here (nor under Wine ever): the system says why.
  EXPECT_EQ(platform.CreateFileA("\\\\.\\SCSI9:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  // A handle that never opened gives an empty device name.
  EXPECT_EQ(platform.DeviceName(INVALID_HANDLE_VALUE), "");

  std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
  // returned starts at 7 so that the check below shows the failing call sets it to 0.
  std::uint32_t returned = 7;
  EXPECT_FALSE(platform.DeviceIoControl(INVALID_HANDLE_VALUE, IOCTL_SCSI_GET_ADDRESS, answer, returned));
  EXPECT_EQ(returned, 0u);
  // The failure must leave a system error, and one other than ERROR_INVALID_FUNCTION.
  EXPECT_NE(platform.GetLastError(), ERROR_SUCCESS);
  EXPECT_NE(platform.GetLastError(), ERROR_INVALID_FUNCTION);
}

// Both events are manual-reset, so a successful wait does not clear them; only ResetEvent does. A
// second close of the same handle fails with ERROR_INVALID_HANDLE.
TEST(WindowsPlatform, EventsAreTheSystemsOwn) {
  WindowsPlatform platform;
  const Handle unsignalled = platform.CreateEventA(true, false);
  const Handle signalled = platform.CreateEventA(true, true);
  ASSERT_NE(unsignalled, NULL_HANDLE);
  ASSERT_NE(signalled, NULL_HANDLE);
  EXPECT_EQ(platform.WaitForSingleObject(unsignalled, 0), WAIT_TIMEOUT);
  EXPECT_EQ(platform.WaitForSingleObject(signalled, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform.WaitForSingleObject(signalled, 0), WAIT_OBJECT_0) << "manual reset";
  EXPECT_TRUE(platform.ResetEvent(signalled));
  EXPECT_EQ(platform.WaitForSingleObject(signalled, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(platform.CloseHandle(unsignalled));
  EXPECT_TRUE(platform.CloseHandle(signalled));
  EXPECT_FALSE(platform.CloseHandle(signalled));
  EXPECT_EQ(platform.GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WindowsPlatform, MissingLibraryLoadsAsNothing) {
  WindowsPlatform platform;
  EXPECT_EQ(platform.LoadLibraryA("no-such-library-here.dll"), 0);
  EXPECT_EQ(platform.GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
}

// ReadFile reads the whole file as bytes; a file that is missing gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The library beside this program (fake_wnaspi32.cpp) completes every
// command later and signals the request's event: the drive layer's wait,
// the block's results and the trace all come from the real calls.
TEST(WindowsPlatform, AspiCommandsCompleteThroughTheLibrarysEvent) {
  const std::string tracePath = "windows_platform_test.trace";
  // An old trace is removed first, so the searches below can only match lines written by this run.
  std::remove(tracePath.c_str());
  WindowsPlatform platform;
  platform.SetTrace(std::make_unique<TraceWriter>(tracePath));
  drive::ScsiTransport transport(platform);
  // The adapter count is the low byte of GetASPI32SupportInfo, which the library beside the
  // program sets to 1.
  ASSERT_EQ(transport.InitScsi(), 1) << "wnaspi32.dll beside the program reports one adapter";

  std::array<std::uint8_t, 56> answer{};
  const drive::ScsiRequest inquiry = drive::MakeRequest(
      std::array<std::uint8_t, 6>{0x12, 0, 0, 0, 56, 0}, drive::DataDirection::In, 56);
  // Target 2 on adapter 0 is the only device the library answers; 1 is its completion status.
  EXPECT_EQ(transport.ExecScsiCmd(0, 2, inquiry, answer), 1);
  EXPECT_EQ(answer[0], 5);
  // Bytes 8 to 15 are the vendor field of the INQUIRY answer the library fills in.
  EXPECT_EQ(std::string(answer.begin() + 8, answer.begin() + 16), "FAKEASPI");

  const drive::ScsiRequest setSpeed = drive::MakeRequest(
      std::array<std::uint8_t, 12>{0xBB, 0, 0x05, 0x84, 0xFF, 0xFF}, drive::DataDirection::None, 0);
  // Any command other than INQUIRY ends in SS_ERR, and target 3 has no device.
  EXPECT_EQ(transport.ExecScsiCmd(0, 2, setSpeed, {}), SS_ERR);
  EXPECT_EQ(transport.ExecScsiCmd(0, 3, inquiry, answer), SS_NO_DEVICE);

  const std::string trace = ReadFile(tracePath);
  // In the trace the CDB is in hex, so 56 appears as 38. The statuses 1, 4 and 130 are the
  // library's 0x01, 0x04 and 0x82.
  EXPECT_NE(trace.find(R"({"transport":"aspi","ha":0,"target":2,"cdb":"12 00 00 00 38 00","length":56,"status":1,)"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(R"("cdb":"bb 00 05 84 ff ff 00 00 00 00 00 00","length":0,"status":4,)"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(R"("target":3,"cdb":"12 00 00 00 38 00","length":56,"status":130,)"),
            std::string::npos)
      << trace;
}

}  // namespace
}  // namespace tachyra::platform::windows_backend
