/*
 * Tests how an AppContext comes out of its options and files: options resolved against environment
 * variables, scenario and settings files that do not parse, write failures of the settings and
 * trace files, and the outcome StoreOnExit reports. The file tests share a fixture that makes a
 * temporary folder per process in SetUp and removes it in TearDown. Each test writes its scenario,
 * settings and trace files there under fixed names.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/exit_store.h"
#include "app/main_window_state.h"
#include "settings/settings_registry.h"

namespace tachyra::app {
namespace {

namespace fs = std::filesystem;

TEST(ResolveOptions, OptionsWinOverEnvironmentAndEmptyVariablesCountAsUnset) {
  const std::map<std::string, std::string> environment{
      {"TACHYRA_EMULATE", "demo"}, {"TACHYRA_REGISTRY", "/env/settings.reg"}, {"TACHYRA_TRACE", ""}};
  // Answers from the map, and gives null for any name the map lacks.
  const EnvironmentLookup lookup = [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  const AppOptions fromEnvironment = ResolveOptions({}, lookup);
  EXPECT_EQ(fromEnvironment.emulate, "demo");
  EXPECT_EQ(fromEnvironment.registry, "/env/settings.reg");
  // The set but empty TACHYRA_TRACE yields no trace path, the same as an absent variable.
  EXPECT_EQ(fromEnvironment.trace, std::nullopt);

  // All three options given: each one wins over its variable.
  const AppOptions explicitOptions =
      ResolveOptions({"scenario.json", "/opt/settings.reg", "/tmp/trace"}, lookup);
  EXPECT_EQ(explicitOptions.emulate, "scenario.json");
  EXPECT_EQ(explicitOptions.registry, "/opt/settings.reg");
  EXPECT_EQ(explicitOptions.trace, "/tmp/trace");
}

class AppContextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("app-context-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(AppContextFiles, BadScenarioIsASetupErrorNamingFileAndKey) {
  // The scenario holds a key its format does not know, and the error must name both that key and
  // the file.
  std::ofstream(Path("bad.json")) << R"({"drives": [], "plattform": "linux"})";
  try {
    AppContext::Create({Path("bad.json"), Path("settings.reg"), std::nullopt});
    FAIL() << "no SetupError";
  } catch (const SetupError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(Path("bad.json")), std::string::npos) << message;
    EXPECT_NE(message.find("plattform"), std::string::npos) << message;
  }
}

TEST_F(AppContextFiles, UnreadableSettingsFileIsReportedAndItsWritesAreSeenToFail) {
  const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\n";
  std::ofstream(Path("settings.reg")) << text;
  const auto context = AppContext::Create({"demo", Path("settings.reg"), std::nullopt});
  EXPECT_NE(context->settingsProblem().find(Path("settings.reg") + ":3"), std::string::npos)
      << context->settingsProblem();
  // Reading failed but nothing has been written yet, so no write failure is flagged.
  EXPECT_FALSE(context->settingsWriteFailed());

  // The transport is started first and must find at least one drive before settings are saved.
  ASSERT_GT(context->transport().InitScsi(), 0);
  // A save into the file that could not be read is flagged as a failed write; the check below
  // shows the file itself stays unchanged.
  context->settings().SaveSettings(true, {0, 0});
  EXPECT_TRUE(context->settingsWriteFailed());
  // The flag stays set until it is cleared explicitly.
  context->clearSettingsWriteFailure();
  EXPECT_FALSE(context->settingsWriteFailed());

  std::ifstream in(Path("settings.reg"));
  std::stringstream after;
  after << in.rdbuf();
  // The unreadable file is left byte for byte as it was written.
  EXPECT_EQ(after.str(), text);
}

TEST_F(AppContextFiles, GoodSettingsFileTakesWrites) {
  // With no settings file yet there is nothing to report, and a trace file path is given as well.
  const auto context = AppContext::Create({"demo", Path("settings.reg"), Path("trace.jsonl")});
  EXPECT_TRUE(context->settingsProblem().empty());
  ASSERT_GT(context->transport().InitScsi(), 0);
  // Saves restore off and drive 0:1 as the selection; both are read back below.
  context->settings().SaveSettings(false, {0, 1});
  EXPECT_FALSE(context->settingsWriteFailed());
  bool restore = true;
  context->settings().LoadRestoreFlag(restore);
  EXPECT_FALSE(restore);
  EXPECT_TRUE(context->settings().IsSelectedDrive(0, 1));
}

TEST_F(AppContextFiles, StoreOnExitSaysWhatWasNotStoredAndWhy) {
  // Two drives; the second cannot report its speed.
  std::ofstream(Path("two.json")) << R"({"drives": [
    {"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "speeds": [1411, 7056]},
    {"letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
     "speeds": [1411], "fail": [{"opcode": 90}, {"opcode": 26}]}]})";
  {
    // First round: the settings file does not exist yet, so the settings store. Drive E's speed
    // queries fail, so its speed is reported unknown.
    const auto context = AppContext::Create({Path("two.json"), Path("settings.reg"), std::nullopt});
    MainWindowState state(context->commands(), context->settings());
    ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
    const ExitStoreOutcome outcome = StoreOnExit(*context, state);
    EXPECT_EQ(outcome.settings, ExitStoreOutcome::Settings::Stored);
    ASSERT_EQ(outcome.drives.size(), 2u);
    EXPECT_EQ(outcome.drives[0].result, DriveStoreOutcome::Result::Stored);
    EXPECT_EQ(outcome.drives[0].kbps, 7056);
    EXPECT_EQ(outcome.drives[1].result, DriveStoreOutcome::Result::SpeedUnknown);
    // An unknown speed is not a failed write, so AllWritten holds.
    EXPECT_TRUE(outcome.AllWritten());
  }

  // Second round: the same unreadable settings file as above makes every write fail, settings and
  // each drive's speed alike, and each one carries its reason.
  const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\n";
  std::ofstream(Path("settings.reg")) << text;
  const auto context = AppContext::Create({Path("two.json"), Path("settings.reg"), std::nullopt});
  MainWindowState state(context->commands(), context->settings());
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  const ExitStoreOutcome outcome = StoreOnExit(*context, state, ExitStoreScope::SettingsAndSpeeds);
  EXPECT_FALSE(outcome.AllWritten());
  EXPECT_EQ(outcome.settings, ExitStoreOutcome::Settings::NotStored);
  EXPECT_NE(outcome.settingsProblem.find(Path("settings.reg") + ":3"), std::string::npos)
      << outcome.settingsProblem;
  for (const DriveStoreOutcome& drive : outcome.drives) {
    EXPECT_EQ(drive.result, DriveStoreOutcome::Result::NotStored);
    EXPECT_NE(drive.problem.find("cannot be read"), std::string::npos) << drive.problem;
  }
  EXPECT_FALSE(context->settingsWriteFailed());  // the function leaves no failure behind

  // SpeedsOnly leaves the settings alone, so they are reported as skipped rather than failed.
  const ExitStoreOutcome speedsOnly = StoreOnExit(*context, state, ExitStoreScope::SpeedsOnly);
  EXPECT_EQ(speedsOnly.settings, ExitStoreOutcome::Settings::Skipped);
}

TEST_F(AppContextFiles, TraceWriteFailureIsReportedWithItsPath) {
  // /dev/full opens but fails every write with no space left, so the problem appears with the
  // first traced command and not at creation.
  const auto context = AppContext::Create({"demo", Path("settings.reg"), std::string("/dev/full")});
  // Nothing has been traced yet, so there is no problem to report.
  EXPECT_EQ(context->traceProblem(), "");
  ASSERT_GT(context->transport().InitScsi(), 0);
  int maximum = 0;
  int current = 0;
  context->commands().GetReadSpeed(0, 0, maximum, current);
  EXPECT_EQ(context->traceProblem(), "/dev/full: No space left on device");
}

}  // namespace
}  // namespace tachyra::app
