// The speed in force, sent again after medium changes, resume and arrivals,
// on an emulated bay whose events are played step by step.
#include "app/speed_keeper.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/exit_store.h"
#include "bay.h"

namespace tachyra::app {
namespace {

using std::chrono::milliseconds;
using testing::Bay;
using testing::Transport;

constexpr std::string_view kOrbitekKey = "ORBITEK CD-ROM OK-5240  ";
constexpr std::string_view kNordiscKey = "NORDISC CD-ROM ND-32    ";

// D: a writer with nothing stored; E: a reader; F: a reader without a disc.
// Events: a disc in E (100), a disc in F (200), resume (300), a second E
// model plugged in as G (400), E unplugged (500).
constexpr std::string_view kBay = R"({
  "drives": [
    {"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "speeds": [706, 1411, 8467]},
    {"letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
     "speeds": [706, 1411, 2822, 9173]},
    {"letter": "F", "port": 1, "target": 0, "vendor": "NORDISC", "product": "CD-ROM ND-32",
     "speeds": [706, 1411, 2822, 5645], "medium": "none"}
  ],
  "events": [
    {"atMs": 100, "letter": "E", "event": "medium", "medium": "dvd"},
    {"atMs": 200, "letter": "F", "event": "medium", "medium": "cd"},
    {"atMs": 300, "event": "resume"},
    {"atMs": 400, "event": "add", "drive": {"letter": "G", "port": 1, "target": 2,
     "vendor": "ORBITEK", "product": "CD-ROM OK-5240", "speeds": [706, 1411, 9173]}},
    {"atMs": 500, "letter": "E", "event": "remove"}
  ]
})";

struct Sent {
  DriveAddress address;
  int kbps;
  std::string cause;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::vector<Sent> SentBy(const KeeperOutcome& outcome) {
  std::vector<Sent> sent;
  for (const KeeperAction& a : outcome.actions) {
    if (a.kind == KeeperAction::Kind::Sent) sent.push_back({a.address, a.kbps, a.cause});
  }
  return sent;
}

class KeeperTest : public ::testing::Test {
 protected:
  KeeperTest() : bay(kBay, Transport::Down) {
    bay.registry.StoreDword(std::string(kOrbitekKey), "Speed", 1411);
    bay.registry.StoreDword(std::string(kNordiscKey), "Speed", 2822);
  }

  // Start-up as the app does it, then the keeper of the given kind.
  void Start(SpeedSource source) {
    ASSERT_EQ(state.Start(), StartResult::Ready);
    keeper.emplace(state, bay.commands, bay.settings, source);
    keeper->Begin();
    bay.platform.ClearRequests();
  }

  KeeperOutcome PlayUntil(int ms) {
    bay.platform.PlayEventsUntil(milliseconds(ms));
    return keeper->Handle(bay.platform.TakeDriveEvents());
  }

  Bay bay;
  MainWindowState state{bay.commands, bay.settings};
  std::optional<SpeedKeeper> keeper;
};

TEST_F(KeeperTest, SendsTheSpeedInForceAgainToTheRightDriveOnly) {
  Start(SpeedSource::InForce);
  // E's disc: E is sent its stored speed; D (maximum, untouched) and F get nothing.
  EXPECT_EQ(SentBy(PlayUntil(100)), (std::vector<Sent>{{{0, 1}, 1411, "medium changed"}}));
  EXPECT_EQ(bay.platform.CurrentSpeed(1), 1411);
  // F gets its disc, and with it its speed.
  EXPECT_EQ(SentBy(PlayUntil(200)), (std::vector<Sent>{{{1, 0}, 2822, "medium changed"}}));
  // Resume resets every drive: the two with a speed of their own get it back.
  EXPECT_EQ(SentBy(PlayUntil(300)),
            (std::vector<Sent>{{{0, 1}, 1411, "resumed"}, {{1, 0}, 2822, "resumed"}}));
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 8467);
  EXPECT_EQ(bay.SetCdSpeeds(), (std::vector<int>{1411, 2822, 1411, 2822}));
}

TEST_F(KeeperTest, ADriveWithoutAMediumGetsNothingUntilOneArrives) {
  Start(SpeedSource::InForce);
  bay.platform.PlayEventsUntil(milliseconds(100));
  bay.platform.TakeDriveEvents();
  // Resume with F still empty: only E is sent; F was asked for its medium.
  const std::uint32_t setsBefore = bay.platform.Drive(2).CommandCount(0xBB);
  const std::uint32_t asksBefore = bay.platform.Drive(2).CommandCount(0x46);
  const KeeperOutcome resumed = keeper->Handle({{platform::DriveEventKind::Resumed, {}, {}}});
  EXPECT_EQ(SentBy(resumed), (std::vector<Sent>{{{0, 1}, 1411, "resumed"}}));
  EXPECT_EQ(bay.platform.Drive(2).CommandCount(0x46), asksBefore + 1);
  EXPECT_EQ(bay.platform.Drive(2).CommandCount(0xBB), setsBefore);
}

TEST_F(KeeperTest, TheUsersChoiceReplacesTheStoredSpeedMaximumIncluded) {
  Start(SpeedSource::InForce);
  // The user picks "maximum" for E and 8 X for D during the run.
  state.MainSpeedList = {0xFFFF, 1411, 0};
  state.CurrentDrive = {0, 1};
  ASSERT_EQ(state.ChooseSpeed(0), 1);
  state.CurrentDrive = {0, 0};
  ASSERT_EQ(state.ChooseSpeed(1), 1);
  bay.platform.ClearRequests();
  PlayUntil(200);
  EXPECT_EQ(SentBy(PlayUntil(300)), (std::vector<Sent>{{{0, 0}, 1411, "resumed"},
                                                       {{0, 1}, 0xFFFF, "resumed"},
                                                       {{1, 0}, 2822, "resumed"}}));
}

TEST_F(KeeperTest, WithRestoreOffOnlyTheUsersChoicesAreKept) {
  bay.registry.StoreDword("", "Restore Speed", 0);
  Start(SpeedSource::InForce);
  EXPECT_TRUE(SentBy(PlayUntil(300)).empty());
  state.MainSpeedList = {2822, 0};
  state.CurrentDrive = {1, 0};
  ASSERT_EQ(state.ChooseSpeed(0), 1);
  EXPECT_EQ(SentBy(keeper->Handle({{platform::DriveEventKind::Resumed, {}, {}}})),
            (std::vector<Sent>{{{1, 0}, 2822, "resumed"}}));
  // A drive plugged in now has no speed in force either.
  const KeeperOutcome added = PlayUntil(400);
  EXPECT_TRUE(SentBy(added).empty());
  ASSERT_EQ(added.actions.size(), 1u);
  EXPECT_EQ(added.actions[0].kind, KeeperAction::Kind::Listed);
}

TEST_F(KeeperTest, DrivesThatComeAndGoJoinAndLeaveTheListsAndExitStoresWhatIsListed) {
  Start(SpeedSource::InForce);
  PlayUntil(300);
  state.CurrentDrive = {0, 1};  // E is shown
  const KeeperOutcome added = PlayUntil(400);
  ASSERT_EQ(added.actions.size(), 2u);
  EXPECT_EQ(added.actions[0].kind, KeeperAction::Kind::Listed);
  EXPECT_EQ(added.actions[0].line, " [1:2]  ORBITEK CD-ROM OK-5240");
  EXPECT_EQ(SentBy(added), (std::vector<Sent>{{{1, 2}, 1411, "added"}}));
  EXPECT_TRUE(added.listChanged);
  EXPECT_FALSE(added.currentChanged);
  EXPECT_EQ(state.DriveTable.entries,
            (std::vector<DriveAddress>{{0, 0}, {0, 1}, {1, 0}, {1, 2}}));
  EXPECT_EQ(state.CurrentDrive, (DriveAddress{0, 1}));

  const KeeperOutcome removed = PlayUntil(500);
  ASSERT_EQ(removed.actions.size(), 1u);
  EXPECT_EQ(removed.actions[0].kind, KeeperAction::Kind::Unlisted);
  EXPECT_EQ(KeeperActionText(removed.actions[0]), " [0:1]  ORBITEK CD-ROM OK-5240: removed");
  EXPECT_TRUE(removed.currentChanged);
  EXPECT_EQ(state.CurrentDrive, (DriveAddress{0, 0}));
  EXPECT_EQ(state.DriveTable.entries, (std::vector<DriveAddress>{{0, 0}, {1, 0}, {1, 2}}));

  // Exit asks only the listed drives for their speed.
  bay.platform.ClearRequests();
  StoreOnExit(bay.context, state);
  for (const auto& request : bay.platform.Requests()) {
    EXPECT_NE(request.drive, std::optional<std::size_t>(1)) << "the unplugged drive was asked";
  }
  EXPECT_EQ(bay.settings.LoadStoredSpeed(1, 2), 1411);  // G runs at its model's speed
}

TEST_F(KeeperTest, WatchReadsTheStoredSpeedAtEachEvent) {
  Start(SpeedSource::Stored);
  EXPECT_EQ(SentBy(keeper->ApplyAll("started")), (std::vector<Sent>{{{0, 1}, 1411, "started"}}));
  // Another process stores 16 X for E's model, then maximum for the writer.
  bay.registry.StoreDword(std::string(kOrbitekKey), "Speed", 2822);
  bay.registry.StoreDword("VELOXA  DVD-RW VX-2080  ", "Speed", 0xFFFF);
  EXPECT_EQ(SentBy(PlayUntil(100)), (std::vector<Sent>{{{0, 1}, 2822, "medium changed"}}));
  EXPECT_EQ(SentBy(PlayUntil(300)), (std::vector<Sent>{{{1, 0}, 2822, "medium changed"},
                                                       {{0, 1}, 2822, "resumed"}}));
}

TEST_F(KeeperTest, AStoredSpeedTheCommandCannotCarryCountsAsNone) {
  for (const std::uint32_t stored : {0x10000u, 0xFFFFFFFFu, 0u}) {
    bay.registry.StoreDword(std::string(kOrbitekKey), "Speed", stored);
    keeper.reset();
    Start(SpeedSource::Stored);
    // E's model stands at maximum: nothing is sent, and never a value cut to 16 bits.
    EXPECT_TRUE(SentBy(keeper->ApplyAll("started")).empty()) << stored;
    EXPECT_TRUE(bay.SetCdSpeeds().empty()) << stored;
  }
}

TEST(KeeperText, SaysWhatWasDone) {
  KeeperAction sent{KeeperAction::Kind::Sent, {0, 1}, " [0:1]  A B", "resumed", 4234, 1};
  EXPECT_EQ(KeeperActionText(sent), " [0:1]  A B: resumed; set to 24 X (4234 KB/s)");
  sent.status = 2;
  EXPECT_EQ(KeeperActionText(sent), " [0:1]  A B: resumed; the drive refused 24 X (4234 KB/s) (status 2)");
  const KeeperAction added{KeeperAction::Kind::Listed, {1, 2}, " [1:2]  A B", "added", 0, 0};
  EXPECT_EQ(KeeperActionText(added), " [1:2]  A B: added");
}

}  // namespace
}  // namespace tachyra::app
