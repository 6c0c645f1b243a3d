/*
 * Tests platform selection. CreatePlatform builds an emulated platform from a scenario name or
 * path, and when a trace path is set it wraps the platform, emulated or not, in a TracingPlatform.
 * WithEnvironment fills unset options from TACHYRA_EMULATE and TACHYRA_TRACE, and ScopedEnv lets
 * one test change the environment and puts it back afterwards.
 */
#include "platform/select.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/emulated/emulated_platform.h"

namespace tachyra::platform {
namespace {

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  // The old value is copied first, because a later setenv or unsetenv may invalidate the pointer
  // getenv returned; a null value unsets the variable for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or removes the variable if it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only a pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SelectTest, EmulateNamesTheScenario) {
  auto platform = CreatePlatform({.emulate = "demo", .trace = std::nullopt});
  auto* bay = dynamic_cast<emulated::EmulatedPlatform*>(platform.get());
  ASSERT_NE(bay, nullptr);
  // The demo scenario yields four drives.
  EXPECT_EQ(bay->DriveCount(), 4u);
  EXPECT_THROW(CreatePlatform({.emulate = "/nonexistent/bay.json", .trace = std::nullopt}),
               emulated::ScenarioError);
}

TEST(SelectTest, TraceIsSetOnTheCreatedPlatform) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tachyra-select-" + std::to_string(::getpid()) + ".jsonl");
  // Removes any file left by an earlier run, so the line read below is the one written here.
  std::filesystem::remove(path);
  // Both with and without emulation, a trace path yields a TracingPlatform whose writer reports
  // that path.
  for (const std::optional<std::string>& emulate : {std::optional<std::string>("demo"), std::optional<std::string>()}) {
    auto platform = CreatePlatform({.emulate = emulate, .trace = path.string()});
    auto* tracing = dynamic_cast<TracingPlatform*>(platform.get());
    ASSERT_NE(tracing, nullptr);
    ASSERT_NE(tracing->trace(), nullptr);
    EXPECT_EQ(tracing->trace()->path(), path.string());
  }
  auto platform = CreatePlatform({.emulate = "demo", .trace = path.string()});
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 56, 0};
  // A request that was never sent is still logged, marked "sent":false.
  platform->TraceNotSent({"aspi", 0, 0, cdb, 56});
  std::ifstream in(path);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"sent\":false"), std::string::npos);
  std::filesystem::remove(path);
}

TEST(SelectTest, EnvironmentFillsWhatTheOptionsLeaveOpen) {
  {
    ScopedEnv emulate("TACHYRA_EMULATE", "demo");
    ScopedEnv trace("TACHYRA_TRACE", "/tmp/t.jsonl");
    const PlatformOptions fromEnv = WithEnvironment({});
    EXPECT_EQ(fromEnv.emulate, "demo");
    EXPECT_EQ(fromEnv.trace, "/tmp/t.jsonl");
    // Options given explicitly win over the environment.
    const PlatformOptions given = WithEnvironment({.emulate = "bay.json", .trace = "mine.jsonl"});
    EXPECT_EQ(given.emulate, "bay.json");
    EXPECT_EQ(given.trace, "mine.jsonl");
  }
  // An empty TACHYRA_EMULATE counts as not set.
  ScopedEnv emptyEmulate("TACHYRA_EMULATE", "");
  ScopedEnv noTrace("TACHYRA_TRACE", nullptr);
  const PlatformOptions none = WithEnvironment({});
  EXPECT_FALSE(none.emulate);
  EXPECT_FALSE(none.trace);
}

// NoDrivesPlatform reports the OTHER platform id, no CD-ROM drive letter, no SCSI device to open
// and no ASPI library to load.
TEST(NoDrivesPlatformTest, DiscoveryFindsNothing) {
  NoDrivesPlatform p;
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  ASSERT_TRUE(p.GetVersionExA(info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_OTHER);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_NE(p.GetDriveTypeA(std::string(1, letter) + ":\\"), DRIVE_CDROM);
  }
  EXPECT_EQ(p.CreateFileA("\\\\.\\SCSI0:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(p.LoadLibraryA("wnaspi32.dll"), 0);
}

}  // namespace
}  // namespace tachyra::platform
