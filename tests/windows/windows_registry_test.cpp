// The settings store on the system's registry (a private Wine prefix when
// the build machine runs it): the handle table, size queries, and the
// settings operations' values as the system itself holds them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/windows/windows_registry.h"
#include "settings/settings_registry.h"

#include <windows.h>  // last: it defines macros with the names of our constants

// Named outside our namespaces, where HKEY is the system's type.
static const ::HKEY kSystemLocalMachine = HKEY_LOCAL_MACHINE;

namespace tachyra::platform::windows_backend {
namespace {

// A key of this test's own under HKEY_LOCAL_MACHINE, removed before and after each test.
constexpr char kTestKey[] = "Software\\TachyraRegistryTest";

struct SystemValue {
  DWORD type = 0;
  std::string bytes;
};

// A value as the system's own call reads it.
std::optional<SystemValue> ReadSystemValue(const std::string& key, const std::string& name) {
  ::HKEY opened = nullptr;
  // The key is opened with query rights only. Any failure to open or to read gives nullopt, not an
  // empty value.
  if (::RegOpenKeyExA(kSystemLocalMachine, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != 0) {
    return std::nullopt;
  }
  SystemValue value;
  std::array<char, 1024> buffer{};
  // size goes in as the buffer's 1024 bytes and comes back as the count written. A larger value
  // fails the query and so reads as nullopt.
  DWORD size = buffer.size();
  const LONG status = ::RegQueryValueExA(opened, name.c_str(), nullptr, &value.type,
                                         reinterpret_cast<BYTE*>(buffer.data()), &size);
  ::RegCloseKey(opened);
  if (status != 0) return std::nullopt;
  value.bytes.assign(buffer.data(), size);
  return value;
}

// The fixture clears the keys before and after each test. TearDown also checks that the test
// closed every handle it opened.
class WindowsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveTestKeys(); }
  void TearDown() override {
    EXPECT_EQ(registry_.OpenKeyCount(), 0u);
    RemoveTestKeys();
  }
  // Errors are ignored here because the keys are usually absent.
  static void RemoveTestKeys() {
    ::RegDeleteTreeA(kSystemLocalMachine, kTestKey);
    ::RegDeleteTreeA(kSystemLocalMachine, "Software\\Tachyra");
  }

  WindowsRegistry registry_;
};

TEST_F(WindowsRegistryTest, SizeQueryThenDataThenTooSmallBuffer) {
  WindowsRegistry& r = registry_;
  platform::HKEY key = 0;
  std::uint32_t disposition = 0;
  // 0x80000002 is the value of HKEY_LOCAL_MACHINE, the root RemoveTestKeys clears. A disposition
  // of 1 means the key was newly created.
  ASSERT_EQ(r.RegCreateKeyExA(0x80000002, kTestKey, 0, 0xF003F, key, &disposition), 0u);
  EXPECT_EQ(disposition, 1u) << "created";
  const std::string text = "65535,7056,";
  ASSERT_EQ(r.RegSetValueExA(key, "Speed List", 1,
                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            0u);
  // Little-endian: 0x90 + 0x1B*256 = 144 + 6912 = 7056.
  const std::array<std::uint8_t, 4> dword{0x90, 0x1B, 0, 0};
  ASSERT_EQ(r.RegSetValueExA(key, "Speed", 4, dword), 0u);
  EXPECT_EQ(r.RegCloseKey(key), 0u);

  // The key is reopened with access 1 only, enough to query values.
  ASSERT_EQ(r.RegOpenKeyExA(0x80000002, kTestKey, 0, 1, key), 0u);
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  // An empty span asks only for the size, which comes back in size.
  ASSERT_EQ(r.RegQueryValueExA(key, "Speed List", &type, {}, size), 0u);
  EXPECT_EQ(type, 1u);
  // The system keeps a text with a terminator of its own; readers stop at it.
  ASSERT_GE(size, text.size());
  std::vector<std::uint8_t> data(size);
  ASSERT_EQ(r.RegQueryValueExA(key, "Speed List", &type, data, size), 0u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size())), text);

  std::array<std::uint8_t, 3> small{};
  // 3 bytes cannot hold the 4-byte number, so the call fails and still reports the 4 bytes it
  // needs.
  EXPECT_EQ(r.RegQueryValueExA(key, "Speed", &type, small, size), 234u);  // ERROR_MORE_DATA
  EXPECT_EQ(size, 4u);
  std::array<std::uint8_t, 4> four{};
  ASSERT_EQ(r.RegQueryValueExA(key, "Speed", &type, four, size), 0u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(four, dword);
  // 2 means the value does not exist.
  EXPECT_EQ(r.RegQueryValueExA(key, "Missing", &type, {}, size), 2u);
  EXPECT_EQ(r.RegCloseKey(key), 0u);
}

TEST_F(WindowsRegistryTest, HandlesNeverHandedOutAndNamesWithZeroBytesAreRefused) {
  WindowsRegistry& r = registry_;
  platform::HKEY key = 0;
  // On failure the key handle stays 0.
  EXPECT_EQ(r.RegOpenKeyExA(0x80000002, kTestKey, 0, 1, key), 2u) << "not there yet";
  EXPECT_EQ(key, 0);
  std::uint32_t size = 0;
  // 0x4242 was never handed out, so both calls answer 6, an invalid handle.
  EXPECT_EQ(r.RegQueryValueExA(0x4242, "Speed", nullptr, {}, size), 6u);
  EXPECT_EQ(r.RegCloseKey(0x4242), 6u);
  EXPECT_EQ(r.RegCloseKey(0x80000002), 0u) << "the predefined root";
  // The 12-byte name holds a zero byte inside it and is refused with 87, an invalid parameter.
  EXPECT_EQ(r.RegCreateKeyExA(0x80000002, std::string_view("Software\\A\0B", 12), 0, 0xF003F, key),
            87u);
}

TEST_F(WindowsRegistryTest, KeyOpenedForReadingCannotBeWritten) {
  WindowsRegistry& r = registry_;
  platform::HKEY key = 0;
  ASSERT_EQ(r.RegCreateKeyExA(0x80000002, kTestKey, 0, 0xF003F, key), 0u);
  EXPECT_EQ(r.RegCloseKey(key), 0u);
  ASSERT_EQ(r.RegOpenKeyExA(0x80000002, kTestKey, 0, 1, key), 0u);
  const std::array<std::uint8_t, 4> dword{1, 0, 0, 0};
  // The key was opened with access 1 for reading, so the write is refused.
  EXPECT_EQ(r.RegSetValueExA(key, "Restore Speed", 4, dword), 5u);  // ERROR_ACCESS_DENIED
  EXPECT_EQ(r.RegCloseKey(key), 0u);
}

// The settings operations write HKEY_LOCAL_MACHINE\Software\Tachyra as
// regedit and `reg export` see it: per drive model a key whose name keeps
// its blanks, the list as text, the speed and the flag as 32-bit numbers.
TEST_F(WindowsRegistryTest, SettingsOperationsStoreTheLayoutOnTheSystem) {
  // The drive comes from the emulated "demo" scenario, while the settings go to the real registry.
  auto platform = std::make_unique<emulated::EmulatedPlatform>(emulated::LoadScenario("demo"));
  auto context = std::make_unique<app::AppContext>(std::move(platform),
                                                   std::make_unique<WindowsRegistry>());
  ASSERT_NE(context->transport().InitScsi(), 0);
  commands::InquiryStrings strings;
  ASSERT_EQ(context->commands().InquiryDrive(0, 0, strings), 1);
  const std::string key = "Software\\Tachyra\\" + strings.vendor + strings.product;
  // 17 is the length of "Software\\Tachyra\\" (8+1+7+1). The other 24 are the vendor and product
  // strings with their blanks kept.
  ASSERT_EQ(key.size(), 17u + 24u);

  settings::SettingsRegistry& settings = context->settings();
  commands::SpeedList list{};
  list[0] = 65535;
  list[1] = 7056;
  list[2] = 5645;
  settings.SaveSpeedList(0, 0, list);
  settings.SaveCurrentSpeed(0, 0);
  settings.SaveSettings(false, {0, 0});
  // The three saves must not have set the context's write-failure flag.
  EXPECT_FALSE(context->settingsWriteFailed());

  const auto speedList = ReadSystemValue(key, "Speed List");
  ASSERT_TRUE(speedList);
  EXPECT_EQ(speedList->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(speedList->bytes.substr(0, 16), "65535,7056,5645,");
  // The 16 characters of the list, plus at most one terminator added by the system.
  EXPECT_LE(speedList->bytes.size(), 17u) << "at most the system's own terminator beyond";
  const auto speed = ReadSystemValue(key, "Speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(speed->bytes.size(), 4u);
  const auto restore = ReadSystemValue("Software\\Tachyra", "Restore Speed");
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->type, static_cast<DWORD>(REG_DWORD));
  // The restore flag saved as false is stored as a 32-bit zero.
  EXPECT_EQ(restore->bytes, std::string("\0\0\0\0", 4));
  const auto selected = ReadSystemValue("Software\\Tachyra", "Selected");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->bytes.substr(0, 24), strings.vendor + strings.product);

  commands::SpeedList loaded{};
  // Entries past the three saved ones come back as 0.
  EXPECT_EQ(settings.LoadSpeedList(0, 0, loaded), 1);
  EXPECT_EQ(loaded[0], 65535);
  EXPECT_EQ(loaded[2], 5645);
  EXPECT_EQ(loaded[3], 0);
  bool restoreAtStartup = true;
  settings.LoadRestoreFlag(restoreAtStartup);
  EXPECT_FALSE(restoreAtStartup);
  EXPECT_TRUE(settings.IsSelectedDrive(0, 0));
  // Only the drive saved as selected, 0:0, matches; 0:1 does not.
  EXPECT_FALSE(settings.IsSelectedDrive(0, 1));
}

}  // namespace
}  // namespace tachyra::platform::windows_backend
