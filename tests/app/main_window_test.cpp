/*
 * Tests MainWindowState, the state behind the main window, over an emulated bay. Start walks the
 * drives, lists them, may reapply stored speeds and picks the stored drive. RefreshDetails gives
 * the selected drive's details, FillSpeedList fills its speed list from the stored one and prompts
 * once per selection when there is none, and ChooseSpeed sends a line's entry. StoreOnExit and
 * SaveOnClose decide what is stored. Each test builds a fresh Bay and calls Start first, which
 * fills the DriveTable that the later calls index. Checks look at both the state and the SET CD
 * SPEED requests the drives received.
 */
#include "app/main_window_state.h"

#include "app/exit_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "bay.h"

namespace tachyra::app {
namespace {

using testing::Bay;
using testing::Transport;

// Settings keys of the two models: vendor padded to 8 characters and product to 16, as a drive's
// inquiry data carries them. Drives of one model share one key.
constexpr std::string_view kVeloxaKey = "VELOXA  DVD-RW VX-2080  ";
constexpr std::string_view kOrbitekKey = "ORBITEK CD-ROM OK-5240  ";

// A DVD writer and, further on, two readers of one model.
constexpr std::string_view kThreeDrives = R"({
  "drives": [
    {"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "revision": "1.0", "capabilities": [59, 55],
     "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467], "currentSpeed": 8467},
    {"letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
     "revision": "2.10", "speeds": [706, 1411, 2822], "currentSpeed": 2822},
    {"letter": "F", "port": 1, "target": 3, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
     "revision": "2.10", "speeds": [706, 1411, 2822], "currentSpeed": 1411}
  ]
})";

TEST(StartUpWalk, ListsDrivesInAddressOrderWithTrimmedNames) {
  Bay bay(kThreeDrives, Transport::Down);
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  ASSERT_EQ(state.Drives.size(), 3u);
  // Each line is the address as [port:target] followed by vendor and product, with their padding
  // cut down to single spaces.
  EXPECT_EQ(state.Drives[0].line, " [0:0]  VELOXA DVD-RW VX-2080");
  EXPECT_EQ(state.Drives[1].line, " [0:1]  ORBITEK CD-ROM OK-5240");
  EXPECT_EQ(state.Drives[2].line, " [1:3]  ORBITEK CD-ROM OK-5240");
  EXPECT_EQ(state.DriveTable.entries,
            (std::vector<DriveAddress>{{0, 0}, {0, 1}, {1, 3}}));
  // With nothing stored, the first drive in address order is current, the prompt is armed and
  // restore at start-up is on.
  EXPECT_EQ(state.CurrentDrive, (DriveAddress{0, 0}));
  EXPECT_TRUE(state.PromptPending);
  EXPECT_TRUE(state.RestoreAtStartup);
}

TEST(StartUpWalk, ReappliesStoredSpeedsAndPicksStoredSelection) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> restoreFlag;  // stored "Restore Speed"
    std::optional<std::string_view> selected;  // stored "Selected"
    Reapply reapply;
    std::vector<int> setSpeeds;  // SET CD SPEED requests, in walk order
    // Index into DriveTable.entries of the drive selected at start.
    std::size_t startIndex;
  } cases[] = {
      {"flag missing: every drive gets its stored speed or maximum", std::nullopt, std::nullopt,
       Reapply::FollowRestoreFlag, {65535, 1411, 1411}, 0},
      {"flag 0: no speed changes", 0, std::nullopt, Reapply::FollowRestoreFlag, {}, 0},
      {"flag 2 counts as off", 2, std::nullopt, Reapply::FollowRestoreFlag, {}, 0},
      {"read-only walk ignores the flag", 1, std::nullopt, Reapply::Never, {}, 0},
      {"explicit restore ignores a cleared flag", 0, std::nullopt, Reapply::Always,
       {65535, 1411, 1411}, 0},
      {"two drives of the stored model: the later wins", std::nullopt, kOrbitekKey,
       Reapply::Never, {}, 2},
      {"first drive stored", std::nullopt, kVeloxaKey, Reapply::Never, {}, 0},
      {"no drive matches: the first", std::nullopt, "orbitek CD-ROM OK-5240  ", Reapply::Never,
       {}, 0},
  };
  // Drives 0:1 and 1:3 share the model key whose stored speed is 1411. A reapply therefore sends
  // 65535, maximum, to drive 0:0, which has nothing stored, and 1411 to each of the other two.
  for (const Case& c : cases) {
    Bay bay(kThreeDrives, Transport::Down);
    bay.registry.StoreDword(std::string(kOrbitekKey), "Speed", 1411);
    // The empty subkey puts the flag and the selection at the program's own key. The lower-case
    // selection case shows that matching respects case.
    if (c.restoreFlag) bay.registry.StoreDword("", "Restore Speed", *c.restoreFlag);
    if (c.selected) bay.registry.StoreText("", "Selected", *c.selected);
    MainWindowState state(bay.commands, bay.settings);
    ASSERT_EQ(state.Start(c.reapply), StartResult::Ready) << c.name;
    EXPECT_EQ(bay.SetCdSpeeds(), c.setSpeeds) << c.name;
    EXPECT_EQ(state.DriveTable.startIndex, c.startIndex) << c.name;
    // The current drive is the entry at startIndex.
    EXPECT_EQ(state.CurrentDrive, state.DriveTable.entries[c.startIndex]) << c.name;
  }
}

// A stored "Speed" that SET CD SPEED cannot carry counts as none stored: the
// drive gets maximum, and the walk says which value it ignored.
TEST(StartUpWalk, StoredSpeedTheCommandCannotCarryCountsAsNone) {
  struct Case {
    std::uint32_t stored;
    int sent;
    std::optional<std::uint32_t> ignored;
  } cases[] = {
      {1411, 1411, std::nullopt},        {65535, 65535, std::nullopt},
      {65536, 65535, 65536},             {0, 65535, 0},
      {0xFFFFFFFF, 65535, 0xFFFFFFFF},   {0x80000000, 65535, 0x80000000},
  };
  // Reapply::Always makes the walk set drive 0:0 from its stored value. 1411 and 65535 go out as
  // stored; 0, 65536, 0xFFFFFFFF and 0x80000000 are ignored, 65535 is sent instead and the ignored
  // value is reported.
  for (const Case& c : cases) {
    Bay bay(kThreeDrives, Transport::Down);
    bay.registry.StoreDword(std::string(kVeloxaKey), "Speed", c.stored);
    MainWindowState state(bay.commands, bay.settings);
    ASSERT_EQ(state.Start(Reapply::Always), StartResult::Ready);
    EXPECT_EQ(bay.SetCdSpeeds().front(), c.sent) << c.stored;
    EXPECT_EQ(state.Drives[0].reappliedKbps, c.sent) << c.stored;
    EXPECT_EQ(state.Drives[0].ignoredStoredSpeed, c.ignored) << c.stored;
  }
}

TEST(StartUpWalk, ReportsNoTransportAndNoDrives) {
  // No ASPI library and no SCSI port: nothing to talk to.
  Bay none(R"({"drives": [], "ports": []})", Transport::Down);
  MainWindowState noTransport(none.commands, none.settings);
  // With nothing to talk to, Start reports NoTransport and builds no drive table.
  EXPECT_EQ(noTransport.Start(), StartResult::NoTransport);
  EXPECT_TRUE(noTransport.DriveTable.entries.empty());

  // A port whose only device is not a CD/DVD drive.
  Bay disk(R"({"drives": [{"letter": "E", "port": 0, "target": 0, "deviceType": 0,
                           "speeds": [1411]}]})", Transport::Down);
  MainWindowState noDrives(disk.commands, disk.settings);
  // The only device is left out, so no drives remain to list.
  EXPECT_EQ(noDrives.Start(), StartResult::NoDrives);
}

// One drive whose speed, revision and failing commands a case chooses.
std::string OneDrive(std::string_view speeds, int current, std::string_view fail = "[]",
                     std::string_view vendor = "ORBITEK", std::string_view product = "CD-ROM OK-4000") {
  // Builds the scenario by concatenation: speeds and fail are pasted in as raw JSON arrays, so
  // they must already be valid JSON text.
  return std::string(R"({"drives": [{"letter": "E", "port": 0, "target": 0, "vendor": ")") +
         std::string(vendor) + R"(", "product": ")" + std::string(product) +
         R"(", "revision": "1.0", "speeds": )" + std::string(speeds) + R"(, "currentSpeed": )" + std::to_string(current) +
         R"(, "fail": )" + std::string(fail) + "}]}";
}

// Fails the drive's speed queries, so its current speed cannot be read.
constexpr std::string_view kSpeedQueriesFail =
    R"([{"opcode": 90, "status": 2}, {"opcode": 26, "status": 2}])";

TEST(RefreshDetails, ShowsRevisionUntrimmedKindAndFactor) {
  struct Case {
    std::string scenario;
    const char* speed;
  } cases[] = {
      {OneDrive("[1763]", 1763), "10 X"},
      {OneDrive("[175]", 175), "0 X"},
      {OneDrive("[1411]", 1411, kSpeedQueriesFail), "unknown"},
  };
  // 1763 KB/s shows as 10 X and 175 KB/s, below 1X, as 0 X; a speed that cannot be read shows as
  // "unknown".
  for (const Case& c : cases) {
    Bay bay(c.scenario, Transport::Down);
    MainWindowState state(bay.commands, bay.settings);
    ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
    const DriveDetails details = state.RefreshDetails();
    EXPECT_EQ(details.speed, c.speed);
    // The revision keeps its padding to four characters: the scenario's "1.0" comes back with a
    // trailing space.
    EXPECT_EQ(details.firmware, "1.0 ");
    EXPECT_EQ(details.type, "CD-ROM Reader");
  }
}

TEST(FillSpeedList, ShowsStoredListWithLineOfCurrentSpeed) {
  struct Case {
    std::string scenario;
    int selection;
  } cases[] = {
      {OneDrive("[1411, 2116, 7056]", 1411), 2},
      {OneDrive("[1411, 2116, 7056]", 7056), 0},
      {OneDrive("[1411, 2116, 7056]", 1411, kSpeedQueriesFail), 0},
  };
  for (const Case& c : cases) {
    Bay bay(c.scenario, Transport::Down);
    bay.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "65535,2116,1411,");
    MainWindowState state(bay.commands, bay.settings);
    ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
    const MainSpeedListOutcome outcome = state.FillSpeedList();
    ASSERT_EQ(outcome.kind, MainSpeedListOutcome::Kind::Filled);
    EXPECT_EQ(outcome.view.lines,
              (std::vector<std::string>{"maximum", "12 X  (2116 KB/s)", " 8 X  (1411 KB/s)"}));
    EXPECT_EQ(outcome.view.selection, c.selection);
    // A filled list leaves the prompt armed for a later drive without a list.
    EXPECT_TRUE(state.PromptPending);
  }
}

TEST(FillSpeedList, PromptsOncePerSelectionForDriveWithoutList) {
  Bay bay(OneDrive("[1411, 7056]", 7056, "[]", "PLEXTOR", "CD-ROM PX-40TW"), Transport::Down);
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);

  const MainSpeedListOutcome first = state.FillSpeedList();
  ASSERT_EQ(first.kind, MainSpeedListOutcome::Kind::Prompt);
  // The prompt names the drive's model key, then a blank line, then the request to set the speeds.
  EXPECT_EQ(first.promptText,
            "PLEXTOR CD-ROM PX-40TW  \r\n\r\nSpeed parameters not set.\r\n"
            "Press OK to set the speed parameters.");
  // Showing the prompt disarms it until the next selection.
  EXPECT_FALSE(state.PromptPending);

  // The editor stored nothing: the refill asks no more.
  EXPECT_EQ(state.FillSpeedList().kind, MainSpeedListOutcome::Kind::Empty);
  // Selecting the drive again asks again.
  ASSERT_TRUE(state.SelectDrive(0));
  EXPECT_EQ(state.FillSpeedList().kind, MainSpeedListOutcome::Kind::Prompt);
  // Index 1 is past the only drive, so SelectDrive refuses it.
  EXPECT_FALSE(state.SelectDrive(1));
}

TEST(FillSpeedList, LeavesOutStoredSpeedsTheCommandCannotCarry) {
  Bay bay(OneDrive("[1411, 2116, 7056]", 1411), Transport::Down);
  // 70000 does not fit 16 bits, so it is left off the list and reported in ignoredSpeeds; only
  // 1411 gets a line.
  bay.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "70000,1411,");
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  MainSpeedListOutcome outcome = state.FillSpeedList();
  ASSERT_EQ(outcome.kind, MainSpeedListOutcome::Kind::Filled);
  EXPECT_EQ(outcome.view.lines, (std::vector<std::string>{" 8 X  (1411 KB/s)"}));
  EXPECT_EQ(outcome.ignoredSpeeds, (std::vector<int>{70000}));
  // No line can send the value cut to 16 bits (70000 would go out as 4464).
  EXPECT_EQ(state.ChooseSpeed(0), drive::kStatusSuccess);
  EXPECT_EQ(state.ChooseSpeed(1), std::nullopt);
  EXPECT_EQ(bay.SetCdSpeeds(), (std::vector<int>{1411}));

  // Nothing else stored: the drive has no list.
  bay.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "65536,");
  // 65536 alone leaves no entry. The drive counts as having no list and prompts, since the prompt
  // was still armed after the earlier filled list.
  outcome = state.FillSpeedList();
  EXPECT_EQ(outcome.kind, MainSpeedListOutcome::Kind::Prompt);
  EXPECT_EQ(outcome.ignoredSpeeds, (std::vector<int>{65536}));
}

TEST(ChooseSpeed, SendsTheEntryOfTheChosenLine) {
  Bay bay(OneDrive("[1411, 2116, 7056]", 1411), Transport::Down);
  bay.registry.StoreText("ORBITEK CD-ROM OK-4000  ", "Speed List", "65535,2116,1411,");
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  ASSERT_EQ(state.FillSpeedList().kind, MainSpeedListOutcome::Kind::Filled);

  EXPECT_EQ(state.ChooseSpeed(0), drive::kStatusSuccess);
  EXPECT_EQ(state.ChooseSpeed(1), drive::kStatusSuccess);
  EXPECT_EQ(state.ChooseSpeed(3), std::nullopt);
  EXPECT_EQ(state.ChooseSpeed(-1), std::nullopt);
  EXPECT_EQ(bay.SetCdSpeeds(), (std::vector<int>{65535, 2116}));
  // The details read the speed just set: 2116 KB/s shows as 12 X.
  EXPECT_EQ(state.RefreshDetails().speed, "12 X");
}

TEST(StoreOnExit, StoresSettingsThenEverySpeedInDriveTableOrder) {
  Bay bay(kThreeDrives, Transport::Down);
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  // Selects index 1, drive 0:1, and turns restore off, so the saved flag and selection differ from
  // the defaults.
  ASSERT_TRUE(state.SelectDrive(1));
  state.RestoreAtStartup = false;
  // Clearing the request log keeps only Exit's own requests for the query check below.
  bay.platform.ClearRequests();

  const ExitStoreOutcome outcome = StoreOnExit(bay.context, state);
  EXPECT_EQ(outcome.settings, ExitStoreOutcome::Settings::Stored);
  ASSERT_EQ(outcome.drives.size(), 3u);
  EXPECT_EQ(outcome.drives[2].line, " [1:3]  ORBITEK CD-ROM OK-5240");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome.drives[i].address, state.DriveTable.entries[i]);
    EXPECT_EQ(outcome.drives[i].result, DriveStoreOutcome::Result::Stored);
  }
  // Each stored speed is the drive's current speed read at Exit. Drive 0:1 ran at 2822 and 1:3 at
  // 1411; both share one key, so 0:1 later reads back 1411.
  EXPECT_EQ(outcome.drives[0].kbps, 8467);
  EXPECT_EQ(outcome.drives[2].kbps, 1411);
  EXPECT_TRUE(outcome.AllWritten());

  // The speed queries of Exit visit the drives in DriveTable order.
  std::vector<DriveAddress> queried;
  for (const auto& request : bay.platform.Requests()) {
    if (request.cdb.at(0) == 0x5A) queried.push_back({request.ha, request.target});
  }
  // One speed query per drive, in DriveTable order, so the last drive of a shared model writes
  // last.
  EXPECT_EQ(queried, (std::vector<DriveAddress>{{0, 0}, {0, 1}, {1, 3}}));

  bool restore = true;
  bay.settings.LoadRestoreFlag(restore);
  EXPECT_FALSE(restore);
  EXPECT_TRUE(bay.settings.IsSelectedDrive(0, 1));
  EXPECT_FALSE(bay.settings.IsSelectedDrive(0, 0));
  // Drive 0:0's current 8467 KB/s is stored under its own model key.
  EXPECT_EQ(bay.settings.LoadStoredSpeed(0, 0), 8467);
  // Two drives of one model share the value: the one saved last wins.
  EXPECT_EQ(bay.settings.LoadStoredSpeed(0, 1), 1411);
}

TEST(SaveOnClose, StoresFlagAndSelectionOnly) {
  Bay bay(kThreeDrives, Transport::Down);
  MainWindowState state(bay.commands, bay.settings);
  ASSERT_EQ(state.Start(Reapply::Never), StartResult::Ready);
  // With both arguments false nothing changes; after (true, false) the flag saved below reads back
  // off.
  state.ApplyEditorResult(false, false);  // cancelled editor: no change
  EXPECT_TRUE(state.RestoreAtStartup);
  state.ApplyEditorResult(true, false);
  // SaveOnClose stores only the flag and the selection, so drive 0:0 has no stored speed and
  // LoadStoredSpeed gives 0xFFFF.
  state.SaveOnClose();
  bool restore = true;
  bay.settings.LoadRestoreFlag(restore);
  EXPECT_FALSE(restore);
  EXPECT_TRUE(bay.settings.IsSelectedDrive(0, 0));
  EXPECT_EQ(bay.settings.LoadStoredSpeed(0, 0), 0xFFFF);
}

}  // namespace
}  // namespace tachyra::app
