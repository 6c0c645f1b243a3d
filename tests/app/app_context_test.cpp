#include "app/app_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "settings/settings_registry.h"

namespace tachyra::app {
namespace {

namespace fs = std::filesystem;

TEST(ResolveOptions, OptionsWinOverEnvironmentAndEmptyVariablesCountAsUnset) {
  const std::map<std::string, std::string> environment{
      {"TACHYRA_EMULATE", "demo"}, {"TACHYRA_REGISTRY", "/env/settings.reg"}, {"TACHYRA_TRACE", ""}};
  const EnvironmentLookup lookup = [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  const AppOptions fromEnvironment = ResolveOptions({}, lookup);
  EXPECT_EQ(fromEnvironment.emulate, "demo");
  EXPECT_EQ(fromEnvironment.registry, "/env/settings.reg");
  EXPECT_EQ(fromEnvironment.trace, std::nullopt);

  const AppOptions explicitOptions =
      ResolveOptions({"scenario.json", "/opt/settings.reg", "/tmp/trace"}, lookup);
  EXPECT_EQ(explicitOptions.emulate, "scenario.json");
  EXPECT_EQ(explicitOptions.registry, "/opt/settings.reg");
  EXPECT_EQ(explicitOptions.trace, "/tmp/trace");
}

class AppContextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("app-context-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(AppContextFiles, BadScenarioIsASetupErrorNamingFileAndKey) {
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
  EXPECT_FALSE(context->settingsWriteFailed());

  ASSERT_GT(context->transport().InitScsi(), 0);
  context->settings().SaveSettings(true, {0, 0});
  EXPECT_TRUE(context->settingsWriteFailed());
  context->clearSettingsWriteFailure();
  EXPECT_FALSE(context->settingsWriteFailed());

  std::ifstream in(Path("settings.reg"));
  std::stringstream after;
  after << in.rdbuf();
  EXPECT_EQ(after.str(), text);
}

TEST_F(AppContextFiles, GoodSettingsFileTakesWrites) {
  const auto context = AppContext::Create({"demo", Path("settings.reg"), Path("trace.jsonl")});
  EXPECT_TRUE(context->settingsProblem().empty());
  ASSERT_GT(context->transport().InitScsi(), 0);
  context->settings().SaveSettings(false, {0, 1});
  EXPECT_FALSE(context->settingsWriteFailed());
  bool restore = true;
  context->settings().LoadRestoreFlag(restore);
  EXPECT_FALSE(restore);
  EXPECT_TRUE(context->settings().IsSelectedDrive(0, 1));
}

}  // namespace
}  // namespace tachyra::app
