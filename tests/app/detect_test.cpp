#include "app/detect.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "app/speed_list_editor.h"
#include "bay.h"

namespace tachyra::app {
namespace {

using testing::Bay;

constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kSetCdSpeed = 0xBB;
constexpr std::uint8_t kGetConfiguration = 0x46;  // after each set: is SET STREAMING needed?

// An MMC drive running at 4X, 8X, 16X, 24X and 40X, now at 24X.
constexpr std::string_view kFortyX = R"({"drives": [{"letter": "E", "port": 0, "target": 0,
  "vendor": "ORBITEK", "product": "CD-ROM OK-4000", "revision": "1.00",
  "speeds": [706, 1411, 2822, 4234, 7056], "currentSpeed": 4234}]})";

std::vector<int> Entries(const SpeedList& list) {
  return std::vector<int>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(SpeedCount(list)));
}

TEST(Detect, KeepsFactorsTheDriveRunsAtAndRestoresItsSpeed) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<int> list;
    int selection;
    int previous;
  } cases[] = {
      {"MMC drive rounding requests down to its speeds", std::string(kFortyX),
       {65535, 7056, 4234, 2822, 1411, 706}, 2, 4234},
      {"vendor-page drive refusing codes it lacks",
       R"({"drives": [{"letter": "E", "port": 0, "target": 0, "vendor": "PLEXTOR ",
         "product": "CD-ROM PX-40TS  ", "revision": "1.04",
         "speeds": [176, 353, 706, 1411, 3528, 7056], "currentSpeed": 1411,
         "speedCodes": [1, 2, 4, 8, 0, 20, 40]}]})",
       {65535, 7056, 3528, 1411, 706, 353, 176}, 3, 1411},
      {"maximum below 1X: only maximum, selected",
       R"({"drives": [{"letter": "E", "port": 0, "target": 0, "speeds": [150],
         "currentSpeed": 150}]})",
       {65535}, 0, 150},
  };
  for (const Case& c : cases) {
    Bay bay(c.scenario);
    ASSERT_GT(bay.found, 0) << c.name;
    const DetectResult result = Detect(bay.commands, {0, 0});
    EXPECT_EQ(Entries(result.list), c.list) << c.name;
    EXPECT_EQ(result.view.selection, c.selection) << c.name;
    EXPECT_EQ(result.view.lines.size(), c.list.size()) << c.name;
    EXPECT_EQ(result.restoreStatus, drive::kStatusSuccess) << c.name;
    EXPECT_EQ(bay.platform.CurrentSpeed(0), c.previous) << c.name;
    EXPECT_FALSE(result.cancelled || result.listFull) << c.name;
  }
}

TEST(Detect, SendsItsCommandsInOrder) {
  Bay bay(kFortyX);
  ASSERT_GT(bay.found, 0);
  std::vector<DetectProgress> progress;
  const DetectResult result =
      Detect(bay.commands, {0, 0}, [&](const DetectProgress& p) { progress.push_back(p); });

  // Query; per factor a set and, when the set succeeded, a query; the set
  // back to the previous speed. Each set asks the drive after it whether it
  // streams (it does not). (Under pass-through the identification that
  // starts each operation comes from the port's inquiry data.)
  std::vector<std::uint8_t> expected{kModeSense10};
  std::vector<int> speeds;
  for (int factor = 40; factor >= 1; --factor) {
    expected.insert(expected.end(), {kSetCdSpeed, kGetConfiguration, kModeSense10});
    speeds.push_back(177 * factor);
  }
  expected.insert(expected.end(), {kSetCdSpeed, kGetConfiguration});
  speeds.push_back(4234);
  EXPECT_EQ(bay.Opcodes(), expected);
  EXPECT_EQ(bay.SetCdSpeeds(), speeds);

  EXPECT_EQ(result.factorsTried, 40);
  ASSERT_EQ(progress.size(), 40u);
  EXPECT_EQ(progress.front().factor, 40);
  EXPECT_EQ(progress.front().factorsLeft, 39);
  EXPECT_EQ(progress.front().factorsTotal, 40);
  EXPECT_EQ(progress.back().factor, 1);
  EXPECT_EQ(progress.back().factorsLeft, 0);
}

TEST(Detect, FailedFirstQueryLeavesOnlyMaximumAndTheSpeedAlone) {
  Bay bay(R"({"drives": [{"letter": "E", "port": 0, "target": 0, "speeds": [706, 7056],
    "currentSpeed": 706, "fail": [{"opcode": 90, "status": 2}, {"opcode": 26, "status": 2}]}]})");
  ASSERT_GT(bay.found, 0);
  const DetectResult result = Detect(bay.commands, {0, 0});
  EXPECT_EQ(Entries(result.list), (std::vector<int>{65535}));
  EXPECT_EQ(result.view.lines, (std::vector<std::string>{"maximum"}));
  EXPECT_EQ(result.view.selection, -1);
  EXPECT_FALSE(result.maximumKbps.has_value());
  EXPECT_FALSE(result.restoreStatus.has_value());
  for (const std::uint8_t opcode : bay.Opcodes()) {
    EXPECT_NE(opcode, kSetCdSpeed);
    EXPECT_NE(opcode, kModeSelect6);
  }
}

TEST(Detect, FactorWhoseSetOrQueryFailsIsLeftOut) {
  // SET CD SPEED works twice (40X, 39X), then fails: only 40X is listed,
  // and the final set back fails too (its result is reported, not acted on).
  Bay bay(R"({"drives": [{"letter": "E", "port": 0, "target": 0,
    "speeds": [706, 1411, 7056], "currentSpeed": 7056,
    "fail": [{"opcode": 187, "status": 2, "after": 2}]}]})");
  ASSERT_GT(bay.found, 0);
  const DetectResult result = Detect(bay.commands, {0, 0});
  EXPECT_EQ(Entries(result.list), (std::vector<int>{65535, 7056}));
  EXPECT_EQ(result.view.selection, 1);
  EXPECT_NE(result.restoreStatus, drive::kStatusSuccess);
  // A refused set is not followed by a query.
  const auto opcodes = bay.Opcodes();
  ASSERT_GE(opcodes.size(), 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(opcodes.begin(), opcodes.begin() + 7),
            (std::vector<std::uint8_t>{kModeSense10, kSetCdSpeed, kGetConfiguration, kModeSense10,
                                       kSetCdSpeed, kGetConfiguration, kModeSense10}));
  for (std::size_t i = 7; i < opcodes.size(); ++i) {
    EXPECT_EQ(opcodes[i], i % 2 == 1 ? kSetCdSpeed : kGetConfiguration) << "request " << i;
  }
}

TEST(Detect, StopRequestEndsBeforeNextFactorAndStillRestores) {
  Bay bay(kFortyX);
  ASSERT_GT(bay.found, 0);
  std::stop_source stop;
  const DetectResult result = Detect(
      bay.commands, {0, 0},
      [&](const DetectProgress& p) {
        if (p.factor == 30) stop.request_stop();
      },
      stop.get_token());
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.factorsTried, 11);  // 40 down to 30
  EXPECT_EQ(Entries(result.list), (std::vector<int>{65535, 7056}));
  EXPECT_EQ(result.view.selection, 0);  // 24X was not reached: "maximum"
  const std::vector<int> speeds = bay.SetCdSpeeds();
  ASSERT_EQ(speeds.size(), 12u);
  EXPECT_EQ(speeds[10], 177 * 30);
  EXPECT_EQ(speeds.back(), 4234);
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 4234);
}

TEST(Detect, RunsOnAWorkerThread) {
  Bay bay(kFortyX);
  ASSERT_GT(bay.found, 0);
  DetectResult result;
  std::jthread worker([&](std::stop_token stop) {
    result = Detect(bay.commands, {0, 0}, {}, stop);
  });
  worker.join();
  EXPECT_EQ(Entries(result.list), (std::vector<int>{65535, 7056, 4234, 2822, 1411, 706}));
}

TEST(Detect, NeverListsMoreThan127Speeds) {
  // A drive that runs at every factor from 1X to 150X.
  platform::emulated::Scenario scenario;
  scenario.source = "150 factors";
  platform::emulated::DriveSetup drive;
  drive.letter = 'E';
  for (int factor = 1; factor <= 150; ++factor) {
    drive.speeds.push_back(static_cast<std::uint16_t>(176 * factor));
  }
  drive.currentSpeed = 1760;
  scenario.drives.push_back(drive);
  Bay bay(std::move(scenario));
  ASSERT_GT(bay.found, 0);

  const DetectResult result = Detect(bay.commands, {0, 0});
  EXPECT_TRUE(result.listFull);
  EXPECT_EQ(result.factorsTried, 126);
  EXPECT_EQ(SpeedCount(result.list), commands::kMaxSpeeds);
  EXPECT_EQ(result.list[commands::kMaxSpeeds], 0);
  EXPECT_EQ(result.list[1], 176 * 150);
  EXPECT_EQ(result.list[126], 176 * 25);
  EXPECT_EQ(result.view.selection, 0);  // 10X was never reached
  EXPECT_EQ(bay.SetCdSpeeds().back(), 1760);
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 1760);
}

// Near 0xFFFF KB/s, 177 KB/s per X no longer fits the 16 bits of SET CD
// SPEED: the request is the highest speed of the factor that does, never
// the request's low 16 bits.
TEST(Detect, RequestsNearTheTopFitSixteenBits) {
  Bay bay(R"({"drives": [{"letter": "E", "port": 0, "target": 0,
    "speeds": [706, 65296, 65535], "currentSpeed": 706}]})");
  ASSERT_GT(bay.found, 0);
  const DetectResult result = Detect(bay.commands, {0, 0});
  const std::vector<int> requests = bay.SetCdSpeeds();
  ASSERT_GE(requests.size(), 4u);
  // 372 X, 371 X, then 177 KB/s per X again.
  EXPECT_EQ(std::vector<int>(requests.begin(), requests.begin() + 3),
            (std::vector<int>{65534, 65471, 65490}));
  EXPECT_EQ(Entries(result.list), (std::vector<int>{65535, 65296, 706}));
  EXPECT_EQ(requests.back(), 706);
}

// The editor: stored lists shown sorted, Add and Remove, Detect and Save.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest() : bay_(kFortyX) {}
  SpeedListEditor Editor() { return SpeedListEditor(bay_.commands, bay_.settings, {0, 0}); }
  Bay bay_;
};

TEST_F(EditorTest, LoadShowsStoredListSortedOrEmptiesTheList) {
  SpeedListEditor editor = Editor();
  editor.WorkingSpeedList[0] = 1411;  // left over from an earlier use
  EXPECT_TRUE(editor.LoadWorkingList().lines.empty());
  EXPECT_EQ(SpeedCount(editor.WorkingSpeedList), 0u);

  bay_.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "706,4234,65535,");
  const SpeedListView view = editor.LoadWorkingList();
  EXPECT_EQ(view.lines,
            (std::vector<std::string>{"maximum", "24 X  (4234 KB/s)", " 4 X  (706 KB/s)"}));
  EXPECT_EQ(view.selection, 1);
  EXPECT_TRUE(editor.IgnoredSpeeds().empty());

  // Entries SET CD SPEED cannot carry are left out, never cut to 16 bits.
  bay_.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "65536,706,99999999999,4234,");
  EXPECT_EQ(editor.LoadWorkingList().lines,
            (std::vector<std::string>{"24 X  (4234 KB/s)", " 4 X  (706 KB/s)"}));
  EXPECT_EQ(editor.IgnoredSpeeds(), (std::vector<int>{65536, 2147483647}));
}

TEST_F(EditorTest, AddAndRemoveRefillWithCurrentSpeedSelected) {
  SpeedListEditor editor = Editor();
  editor.LoadWorkingList();
  SpeedListView view;
  EXPECT_EQ(editor.OnAdd(8, view), AddResult::Added);
  EXPECT_EQ(view.lines, (std::vector<std::string>{" 8 X  (1411 KB/s)"}));
  EXPECT_EQ(editor.OnAdd(24, view), AddResult::Added);
  // SpeedToKbps(24) is 4234, the drive's current speed.
  EXPECT_EQ(view.lines.front(), "24 X  (4234 KB/s)");
  EXPECT_EQ(view.selection, 0);

  SpeedListView untouched{{"sentinel"}, 7};
  EXPECT_EQ(editor.OnAdd(8, untouched), AddResult::DuplicateFactor);
  EXPECT_FALSE(editor.OnRemove(-1, untouched));
  EXPECT_EQ(untouched.selection, 7);

  EXPECT_TRUE(editor.OnRemove(0, view));
  EXPECT_EQ(view.lines, (std::vector<std::string>{" 8 X  (1411 KB/s)"}));
}

TEST_F(EditorTest, DetectThenSaveStoresTheFoundList) {
  SpeedListEditor editor = Editor();
  editor.LoadWorkingList();
  const DetectResult result = editor.OnDetect();
  EXPECT_EQ(Entries(editor.WorkingSpeedList), Entries(result.list));
  editor.SaveWorkingList();

  SpeedList stored{};
  ASSERT_EQ(bay_.settings.LoadSpeedList(0, 0, stored), 1);
  EXPECT_EQ(Entries(stored), (std::vector<int>{65535, 7056, 4234, 2822, 1411, 706}));
}

}  // namespace
}  // namespace tachyra::app
