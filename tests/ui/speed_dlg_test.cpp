// The main window on emulated drive bays: start-up, drive list, details,
// speed choice, the prompt for a drive without a list, closing and Exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_context.h"
#include "settings/settings_registry.h"
#include "ui/about_dlg.h"
#include "ui/link_label.h"
#include "ui/resources.h"
#include "ui/speed_dlg.h"
#include "ui/tray_icon.h"
#include "bay.h"
#include "ui_fixture.h"

namespace tachyra::ui::test {

using testing::Bay;
using testing::RecordingRegistry;
using testing::Transport;

namespace {

// Three drives: two of one model, on two ports, and a reader between them.
constexpr std::string_view kThreeDrives = R"json({
  "drives": [
    { "letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
      "revision": "1.04", "capabilities": [59, 55],
      "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467] },
    { "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
      "revision": "2.1", "capabilities": [3, 0],
      "speeds": [175, 706, 1411, 1763, 2116, 2822] },
    { "letter": "F", "port": 1, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
      "revision": "1.05", "capabilities": [59, 55],
      "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467] }
  ]
})json";

// The keys are the vendor in 8 characters and the product in 16, padded with blanks. Settings are
// stored under these keys, one per model.
const std::string kVeloxaKey = "VELOXA  DVD-RW VX-2080  ";
const std::string kOrbitekKey = "ORBITEK CD-ROM OK-5240  ";

// A window over a bay; the editor is replaced by `options` (by default one
// that is cancelled) and the notification area is taken to exist.
struct Window {
  // The transport stays down so that OnInitDialog or DoModal brings it up. Tests can first seed
  // the registry, which the dialog reads at start-up.
  explicit Window(std::string_view scenario) : bay(scenario, Transport::Down), dlg(bay.context) {
    // The probe reads trayAvailable on each call, so a test can change it after construction.
    dlg.SetTrayAvailabilityProbe([this] { return trayAvailable; });
    // Every editor run is recorded. Without a test-supplied `options`, a run answers as a
    // cancelled editor would, keeping the restore flag.
    dlg.SetOptionsRunner([this](drive::DriveAddress drive, bool restore) {
      editorCalls.push_back({drive, restore});
      return options ? options(drive, restore) : CSpeedDlg::OptionsResult{false, restore};
    });
  }

  QStringList DriveLines() const { return Lines(*dlg.m_driveCombo); }
  QStringList SpeedLines() const { return Lines(*dlg.m_speedCombo); }
  // Collects the texts of the combo in display order.
  static QStringList Lines(const QComboBox& combo) {
    QStringList lines;
    for (int i = 0; i < combo.count(); ++i) lines << combo.itemText(i);
    return lines;
  }

  struct EditorCall {
    drive::DriveAddress drive;
    bool restore = false;
  };

  Bay bay;
  CSpeedDlg dlg;
  bool trayAvailable = true;
  // Empty by default; when set, it decides what the editor run returns and may change the stored
  // settings.
  std::function<CSpeedDlg::OptionsResult(drive::DriveAddress, bool)> options;
  std::vector<EditorCall> editorCalls;
};

// Stores speed lists for both models, so that no prompt comes up.
void StoreLists(RecordingRegistry& registry) {
  // Each list begins with 65535, which the window shows as the "maximum" line.
  registry.StoreText(kVeloxaKey, "Speed List", "65535,2822,1411,");
  registry.StoreText(kOrbitekKey, "Speed List", "65535,2116,1411,");
}

// With no transport, both warnings come in order and the run ends with kStartupFailed.
TEST(MainWindowStartup, NoTransportWarnsTwiceInOrderAndEndsWithoutReadingSettings) {
  Window w(R"json({ "aspi": null, "drives": [] })json");
  ModalAnswerer answerer;
  EXPECT_EQ(w.dlg.DoModal(), CSpeedDlg::kStartupFailed);
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[0].text, "Unable to initialize WNASPI32.DLL");
  EXPECT_EQ(answerer.boxes[1].text, "No CD-ROM drives found");
  for (const auto& box : answerer.boxes) {
    EXPECT_EQ(box.title, ApplicationName());
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_EQ(w.dlg.TrayIcon(), nullptr);
  // The settings store is never opened, so a failed start neither reads nor writes settings.
  EXPECT_EQ(w.bay.registry.opens, 0);
  EXPECT_TRUE(w.bay.registry.writes.empty());
}

TEST(MainWindowStartup, NoDriveFoundWarnsOnceAndEnds) {
  // A host adapter answers, but no CD/DVD device behind it.
  Window w(R"json({ "aspi": { "status": 1, "adapters": 1 }, "drives": [] })json");
  ModalAnswerer answerer;
  EXPECT_EQ(w.dlg.DoModal(), CSpeedDlg::kStartupFailed);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "No CD-ROM drives found");
  EXPECT_EQ(answerer.boxes[0].title, ApplicationName());
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_TRUE(w.bay.registry.writes.empty());
}

TEST(MainWindowStartup, ListsEveryDriveWithTrimmedNamesAndItsAddress) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  // OnInitDialog is called directly, without a modal run, so the test can inspect the window right
  // after start-up.
  ASSERT_TRUE(w.dlg.OnInitDialog());
  // Names appear with their blanks collapsed, after the host adapter and target in brackets.
  EXPECT_EQ(w.DriveLines(), QStringList({" [0:0]  VELOXA DVD-RW VX-2080",
                                         " [0:1]  ORBITEK CD-ROM OK-5240",
                                         " [1:0]  VELOXA DVD-RW VX-2080"}));
  EXPECT_EQ(w.dlg.windowTitle(), "Tachyra");
  ASSERT_NE(w.dlg.TrayIcon(), nullptr);
}

struct SelectionCase {
  const char* name;
  std::optional<std::string> stored;
  int expectedIndex;
  drive::DriveAddress expectedDrive;
  // PrintTo makes failure output name the case rather than dump its bytes.
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class MainWindowStartSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(MainWindowStartSelection, SelectsTheStoredDriveModel) {
  const SelectionCase& c = GetParam();
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  // The selected model is stored under the empty key.
  if (c.stored) w.bay.registry.StoreText("", "Selected", *c.stored);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  EXPECT_EQ(w.dlg.m_driveCombo->currentIndex(), c.expectedIndex);
  EXPECT_EQ(w.dlg.State().CurrentDrive, c.expectedDrive);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowStartSelection,
    ::testing::Values(SelectionCase{"NothingStored", std::nullopt, 0, {0, 0}},
                      SelectionCase{"StoredModel", kOrbitekKey, 1, {0, 1}},
                      // Two drives of the stored model: the one found later wins.
                      SelectionCase{"TwoOfTheStoredModel", kVeloxaKey, 2, {1, 0}},
                      SelectionCase{"NoMatch", "NOBODY  NOTHING         ", 0, {0, 0}},
                      // The key is compared whole, blanks included.
                      SelectionCase{"TrimmedKeyDoesNotMatch", "ORBITEK CD-ROM OK-5240", 0, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no flag stored, restoring is on: each drive gets its model's stored speed, or 0xFFFF
// (maximum) when none is stored.
TEST(MainWindowStartup, ReappliesStoredSpeedsOrMaximumOnlyWhenTheFlagIsOn) {
  {
    Window w(kThreeDrives);
    StoreLists(w.bay.registry);
    w.bay.registry.StoreDword(kOrbitekKey, "Speed", 706);
    ASSERT_TRUE(w.dlg.OnInitDialog());
    // In walk order: no stored speed for the first model, so its maximum.
    const std::vector<int> requests = w.bay.SetCdSpeeds();
    // Only the first three requests are compared, one per drive in walk order; the start-up may
    // send more after them.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(std::vector<int>(requests.begin(), requests.begin() + 3),
              std::vector<int>({0xFFFF, 706, 0xFFFF}));
  }
  {
    Window w(kThreeDrives);
    StoreLists(w.bay.registry);
    // With the flag stored as 0, start-up sends no SET CD SPEED at all and reports the flag as
    // off.
    w.bay.registry.StoreDword("", "Restore Speed", 0);
    ASSERT_TRUE(w.dlg.OnInitDialog());
    EXPECT_TRUE(w.bay.SetCdSpeeds().empty());
    EXPECT_FALSE(w.dlg.State().RestoreAtStartup);
  }
}

struct DetailsCase {
  const char* name;
  const char* drive;  // the scenario's only drive
  std::optional<std::uint32_t> storedSpeed;
  const char* firmware;
  const char* type;
  const char* speed;
  const char* mediumSpeed = "";  // the DVD or BD factor beside the speed
  friend void PrintTo(const DetailsCase& c, std::ostream* os) { *os << c.name; }
};

class MainWindowDetails : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(MainWindowDetails, ShowRevisionKindAndCurrentSpeed) {
  const DetailsCase& c = GetParam();
  // The scenario is made of the case's only drive, so that drive is the one shown.
  Window w(std::string(R"json({ "drives": [ )json") + c.drive + " ] }");
  // A list holding only the maximum keeps the prompt away without changing the speeds shown.
  w.bay.registry.StoreText(kOrbitekKey, "Speed List", "65535,");
  if (c.storedSpeed) w.bay.registry.StoreDword(kOrbitekKey, "Speed", *c.storedSpeed);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  EXPECT_EQ(w.dlg.m_firmwareLabel->text(), c.firmware);
  EXPECT_EQ(w.dlg.m_typeLabel->text(), c.type);
  EXPECT_EQ(w.dlg.m_speedLabel->text(), c.speed);
  EXPECT_EQ(w.dlg.m_mediumSpeedLabel->text(), c.mediumSpeed);
  // The values are dark blue.
  for (const CLinkLabel* label : {w.dlg.m_firmwareLabel, w.dlg.m_typeLabel, w.dlg.m_speedLabel,
                                  w.dlg.m_mediumSpeedLabel}) {
    // Every value label must use the same dark blue, RGB 0, 0, 128.
    EXPECT_EQ(label->TextColor(), QColor(0, 0, 128));
  }
}

constexpr char kOrbitekReader[] =
    R"({ "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
         "revision": "2.1", "capabilities": [3, 0], "speeds": [175, 1763] })";
constexpr char kOrbitekRewriter[] =
    R"({ "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
         "revision": "R7  ", "capabilities": [59, 55], "speeds": [175, 1763] })";
// Two commands fail with status 2, so the current speed cannot be read and shows as "unknown".
constexpr char kOrbitekMute[] =
    R"({ "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
         "revision": "2.1", "capabilities": [3, 0], "speeds": [175, 1763],
         "fail": [ { "opcode": 90, "status": 2 }, { "opcode": 26, "status": 2 } ] })";
constexpr char kOrbitekDvd[] =
    R"({ "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
         "revision": "2.1", "capabilities": [11, 0], "speeds": [8467, 22160], "medium": "dvd" })";
constexpr char kOrbitekBd[] =
    R"({ "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
         "revision": "2.1", "capabilities": [11, 0], "speeds": [8991, 17982], "medium": "bd" })";

INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowDetails,
    ::testing::Values(
        // The revision keeps its blanks; 1763 KB/s truncates to 10 X.
        DetailsCase{"ReaderAtItsMaximum", kOrbitekReader, std::nullopt, "2.1 ", "CD-ROM Reader",
                    "10 X"},
        DetailsCase{"BelowOneX", kOrbitekReader, 175, "2.1 ", "CD-ROM Reader", "0 X"},
        DetailsCase{"Rewriter", kOrbitekRewriter, std::nullopt, "R7  ", "CD-R(W) Rewriter",
                    "10 X"},
        DetailsCase{"SpeedUnreadable", kOrbitekMute, std::nullopt, "2.1 ", "CD-ROM Reader",
                    "unknown"},
        // The CD factor stays; the medium's own factor is shown beside it.
        DetailsCase{"DvdLoaded", kOrbitekDvd, std::nullopt, "2.1 ", "DVD-ROM Reader", "125 X",
                    "16 X DVD"},
        DetailsCase{"DvdBetweenFactors", kOrbitekDvd, 8467, "2.1 ", "DVD-ROM Reader", "48 X",
                    "6.1 X DVD"},
        DetailsCase{"BdLoaded", kOrbitekBd, 8991, "2.1 ", "DVD-ROM Reader", "51 X", "2 X BD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindowSpeedList, ShowsTheStoredListAndSelectsTheCurrentSpeed) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  w.bay.registry.StoreText("", "Selected", kOrbitekKey);
  w.bay.registry.StoreDword(kOrbitekKey, "Speed", 1411);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  // Lines show the factor right-aligned in two places and then the KB/s, so 1411 becomes " 8 X
  // (1411 KB/s)".
  EXPECT_EQ(w.SpeedLines(), QStringList({"maximum", "12 X  (2116 KB/s)", " 8 X  (1411 KB/s)"}));
  // The stored speed 1411 matches the third line, so index 2 is selected.
  EXPECT_EQ(w.dlg.m_speedCombo->currentIndex(), 2);
  EXPECT_TRUE(w.dlg.m_speedCombo->isEnabled());
  EXPECT_EQ(w.dlg.m_speedLabel->text(), "8 X");
}

TEST(MainWindowSpeedList, ChoosingALineSetsThatSpeedAndRefreshesTheDetails) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  w.bay.registry.StoreText("", "Selected", kOrbitekKey);
  w.bay.registry.StoreDword(kOrbitekKey, "Speed", 1411);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.dlg.show();
  // Clearing the requests leaves only what the key presses send.
  w.bay.platform.ClearRequests();

  // Up from " 8 X": the 12 X line.
  QTest::keyClick(w.dlg.m_speedCombo, Qt::Key_Up);
  EXPECT_EQ(w.bay.SetCdSpeeds(), std::vector<int>({2116}));
  EXPECT_EQ(w.bay.platform.CurrentSpeed(1), 2116);
  EXPECT_EQ(w.dlg.m_speedLabel->text(), "12 X");

  // "maximum" sends 0xFFFF; the drive then reports its highest speed.
  w.bay.platform.ClearRequests();
  QTest::keyClick(w.dlg.m_speedCombo, Qt::Key_Up);
  EXPECT_EQ(w.bay.SetCdSpeeds(), std::vector<int>({0xFFFF}));
  // The reply to maximum is the drive's top speed, 2822 KB/s, which shows as 16 X.
  EXPECT_EQ(w.dlg.m_speedLabel->text(), "16 X");

  // The choice itself is not stored.
  EXPECT_TRUE(w.bay.registry.writes.empty());
}

TEST(MainWindowSpeedList, ChoosingADriveRefillsTheListForIt) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.dlg.show();
  // With nothing selected, the first drive is shown, with its model's list.
  EXPECT_EQ(w.SpeedLines(), QStringList({"maximum", "16 X  (2822 KB/s)", " 8 X  (1411 KB/s)"}));
  // Down moves to the reader, whose own list replaces the writer's.
  QTest::keyClick(w.dlg.m_driveCombo, Qt::Key_Down);
  EXPECT_EQ(w.dlg.State().CurrentDrive, (drive::DriveAddress{0, 1}));
  EXPECT_EQ(w.SpeedLines(), QStringList({"maximum", "12 X  (2116 KB/s)", " 8 X  (1411 KB/s)"}));
  EXPECT_EQ(w.dlg.m_firmwareLabel->text(), "2.1 ");
}

// The prompt for the first drive of kThreeDrives, whose model has no list.
const QString kVeloxaPrompt =
    "VELOXA  DVD-RW VX-2080  \n\nSpeed parameters not set.\nPress OK to set the speed parameters.";

TEST(MainWindowPrompt, CancelLeavesTheListEmptyAndDisabled) {
  Window w(kThreeDrives);
  w.bay.registry.StoreText(kOrbitekKey, "Speed List", "65535,");
  // The answerer presses Cancel on each box.
  ModalAnswerer answerer(QMessageBox::Cancel);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].title, "Tachyra");
  EXPECT_EQ(answerer.boxes[0].text, kVeloxaPrompt);
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  // With the prompt cancelled, the speed combo stays empty and disabled, and the editor is never
  // run.
  EXPECT_EQ(w.dlg.m_speedCombo->count(), 0);
  EXPECT_FALSE(w.dlg.m_speedCombo->isEnabled());
  EXPECT_TRUE(w.editorCalls.empty());
}

TEST(MainWindowPrompt, ComesOncePerSelectionOfTheDrive) {
  Window w(kThreeDrives);
  w.bay.registry.StoreText(kOrbitekKey, "Speed List", "65535,");
  ModalAnswerer answerer(QMessageBox::Cancel);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.dlg.show();
  ASSERT_EQ(answerer.boxes.size(), 1u);

  // The editor run without storing a list does not ask again.
  QTest::mouseClick(w.dlg.findChild<QPushButton*>("optionsButton"), Qt::LeftButton);
  EXPECT_EQ(w.editorCalls.size(), 1u);
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_FALSE(w.dlg.m_speedCombo->isEnabled());

  // A drive with a list: no prompt, the list is usable again.
  QTest::keyClick(w.dlg.m_driveCombo, Qt::Key_Down);
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(w.dlg.m_speedCombo->isEnabled());

  // Back to the first drive: a new selection, a new prompt.
  QTest::keyClick(w.dlg.m_driveCombo, Qt::Key_Up);
  // QTRY_COMPARE waits for the second prompt to come up after the new selection.
  QTRY_COMPARE(answerer.boxes.size(), std::size_t{2});
  EXPECT_EQ(answerer.boxes[1].text, kVeloxaPrompt);
  EXPECT_FALSE(w.dlg.m_speedCombo->isEnabled());
}

TEST(MainWindowPrompt, OkOpensTheEditorForTheDriveAndShowsItsNewList) {
  Window w(kThreeDrives);
  w.bay.registry.StoreText(kOrbitekKey, "Speed List", "65535,");
  // The editor stub stores a two-line list for the drive and returns accepted with the flag turned
  // off.
  w.options = [&w](drive::DriveAddress drive, bool) {
    // SpeedList is value-initialized, so every entry after the two set here is zero.
    commands::SpeedList list{};
    list[0] = 0xFFFF;
    list[1] = 2822;
    w.bay.context.settings().SaveSpeedList(drive.ha, drive.target, list);
    return CSpeedDlg::OptionsResult{true, false};
  };
  ModalAnswerer answerer;  // the default button: OK
  ASSERT_TRUE(w.dlg.OnInitDialog());
  ASSERT_EQ(answerer.boxes.size(), 1u);
  ASSERT_EQ(w.editorCalls.size(), 1u);
  // The prompt opens the editor for the shown drive, with the current restore flag, which is on.
  EXPECT_EQ(w.editorCalls[0].drive, (drive::DriveAddress{0, 0}));
  EXPECT_TRUE(w.editorCalls[0].restore);
  // The accepted result's flag replaces the window's.
  EXPECT_FALSE(w.dlg.State().RestoreAtStartup);  // the editor's flag, as it was accepted
  EXPECT_EQ(w.SpeedLines(), QStringList({"maximum", "16 X  (2822 KB/s)"}));
  EXPECT_TRUE(w.dlg.m_speedCombo->isEnabled());
}

TEST(MainWindowPrompt, AListRemovedInTheEditorBringsThePromptWhileTheSelectionAllowsIt) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  // The stub stores an empty list for the drive and returns not accepted with the flag flipped.
  w.options = [&w](drive::DriveAddress drive, bool restore) {
    commands::SpeedList empty{};
    w.bay.context.settings().SaveSpeedList(drive.ha, drive.target, empty);
    return CSpeedDlg::OptionsResult{false, !restore};
  };
  ModalAnswerer answerer(QMessageBox::Cancel);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  EXPECT_TRUE(answerer.boxes.empty());
  // The prompt only comes up after the editor, since both lists were present at start.
  w.dlg.OnOptions();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, kVeloxaPrompt);
  // Cancelled in the editor: the flag stays.
  EXPECT_TRUE(w.dlg.State().RestoreAtStartup);
}

TEST(MainWindowClosing, CloseBoxStoresTheSettingsAndHides) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  w.bay.registry.StoreText("", "Selected", kOrbitekKey);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.dlg.show();
  // Clearing the writes leaves only those made by closing.
  w.bay.registry.writes.clear();
  w.dlg.close();
  EXPECT_FALSE(w.dlg.isVisible());
  // The close box writes only the flag and the selection, in that order, and no speeds.
  EXPECT_EQ(w.bay.registry.writtenNames(), std::vector<std::string>({"Restore Speed", "Selected"}));
  EXPECT_EQ(w.bay.registry.Text("", "Selected"), kOrbitekKey);
  EXPECT_EQ(w.bay.registry.Dword("", "Restore Speed"), 1u);
}

// Both the button and Escape hide the window and write nothing.
TEST(MainWindowClosing, CloseButtonAndEscapeHideWithoutStoring) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.bay.registry.writes.clear();

  w.dlg.show();
  QTest::mouseClick(w.dlg.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
  EXPECT_FALSE(w.dlg.isVisible());

  w.dlg.show();
  QTest::keyClick(&w.dlg, Qt::Key_Escape);
  EXPECT_FALSE(w.dlg.isVisible());

  EXPECT_TRUE(w.bay.registry.writes.empty());
}

// Without a tray, the Close button only minimizes and writes nothing. The close box then ends the
// modal run and stores everything.
TEST(MainWindowClosing, WithoutANotificationAreaCloseMinimizesAndTheCloseBoxExits) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  w.trayAvailable = false;
  // -2 is a sentinel that no DoModal result equals, so a run that never returned shows up.
  int result = -2;
  // The shot runs inside DoModal's event loop, once the window is up.
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(w.dlg.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_TRUE(w.dlg.isVisible());
    EXPECT_TRUE(w.dlg.isMinimized());
    EXPECT_TRUE(w.bay.registry.writes.empty());
    w.dlg.close();
  });
  result = w.dlg.DoModal();
  EXPECT_EQ(result, QDialog::Rejected);
  // Everything Exit stores: the flag, the selection, then each drive's speed.
  EXPECT_EQ(w.bay.registry.writtenNames(),
            std::vector<std::string>({"Restore Speed", "Selected", "Speed", "Speed", "Speed"}));
}

// At start the window is shown with focus on the Close button. Exit from the icon ends the run
// even while the window is hidden, and stores everything.
TEST(MainWindowExit, ExitFromTheIconStoresEverythingAndEndsTheRun) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  bool shownWithFocus = false;
  QTimer::singleShot(0, [&] {
    shownWithFocus = w.dlg.isVisible() &&
                     w.dlg.focusWidget() == w.dlg.findChild<QPushButton*>("closeButton");
    // Exit works on a hidden window too.
    w.dlg.hide();
    ASSERT_NE(w.dlg.TrayIcon(), nullptr);
    w.dlg.TrayIcon()->ExitAction().trigger();
  });
  EXPECT_EQ(w.dlg.DoModal(), QDialog::Rejected);
  EXPECT_TRUE(shownWithFocus);
  // The two writers share one key, so three Speed writes go to two keys.
  EXPECT_EQ(w.bay.registry.writtenNames(),
            std::vector<std::string>({"Restore Speed", "Selected", "Speed", "Speed", "Speed"}));
  // No speed was stored for the writer model, so it runs at maximum and its reported top speed,
  // 8467, is stored.
  EXPECT_EQ(w.bay.registry.Dword(kVeloxaKey, "Speed"), 8467u);
  // After Exit the icon is no longer shown.
  EXPECT_FALSE(w.dlg.TrayIcon()->IsShown());
}

TEST(MainWindowAbout, ContextMenuOffersTheAboutBox) {
  Window w(kThreeDrives);
  StoreLists(w.bay.registry);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  QAction* about = w.dlg.AboutAction();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About Tachyra...");
  QString seenTitle;
  // The handler accepts only the About box and returns true when it dealt with the modal; any
  // other modal makes it return false.
  ModalAnswerer answerer([&seenTitle](QWidget* modal) {
    if (auto* box = qobject_cast<CAboutDlg*>(modal)) {
      seenTitle = box->windowTitle();
      box->accept();
      return true;
    }
    return false;
  });
  about->trigger();
  EXPECT_EQ(seenTitle, "About Tachyra");
}

}  // namespace
}  // namespace tachyra::ui::test

namespace tachyra::ui::test {
namespace {

// D and E at start; G (E's model) is plugged in at 100 ms, E, the drive
// shown, is unplugged at 300 ms and D gets a new disc at 500 ms.
constexpr std::string_view kComingAndGoing = R"json({
  "drives": [
    { "letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
      "speeds": [706, 1411, 8467] },
    { "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
      "speeds": [706, 1411, 2822] }
  ],
  "events": [
    { "atMs": 100, "event": "add", "drive": { "letter": "G", "port": 1, "target": 2,
      "vendor": "ORBITEK", "product": "CD-ROM OK-5240", "speeds": [706, 1411, 2822] } },
    { "atMs": 300, "letter": "E", "event": "remove" },
    { "atMs": 500, "letter": "D", "event": "medium", "medium": "dvd" }
  ]
})json";

// E, the stored selection, is shown first. The user sets D to 8 X; then drives come and go and D's
// disc changes, while the list and the speeds follow.
TEST(MainWindowDriveEvents, TheDriveListFollowsDrivesThatComeAndGoAndSpeedsStaySet) {
  Window w(kComingAndGoing);
  StoreLists(w.bay.registry);
  w.bay.registry.StoreDword(kOrbitekKey, "Speed", 1411);
  w.bay.registry.StoreText("", "Selected", kOrbitekKey);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  EXPECT_EQ(w.dlg.m_driveCombo->currentIndex(), 1);
  // The user sets the writer to 8 X during the run.
  w.dlg.OnSelchangeDrive(0);
  w.dlg.OnSelchangeSpeed(2);
  w.dlg.OnSelchangeDrive(1);
  // This snapshot splits the requests sent so far from those the events cause.
  const std::vector<int> before = w.bay.SetCdSpeeds();

  // The wait of up to 10 s ends once G has been added and E removed.
  QTRY_COMPARE_WITH_TIMEOUT(w.DriveLines(),
                            (QStringList{" [0:0]  VELOXA DVD-RW VX-2080",
                                         " [1:2]  ORBITEK CD-ROM OK-5240"}),
                            10000);
  // E left while shown: D is shown now, with its list and details.
  EXPECT_EQ(w.dlg.m_driveCombo->currentIndex(), 0);
  EXPECT_EQ(w.dlg.State().CurrentDrive, (drive::DriveAddress{0, 0}));
  EXPECT_EQ(w.SpeedLines().size(), 3);
  // G got its model's stored speed on arrival; after D's new disc, D gets
  // the user's 8 X again.
  QTRY_COMPARE_WITH_TIMEOUT(w.bay.SetCdSpeeds().size(), before.size() + 2, 10000);
  const std::vector<int> all = w.bay.SetCdSpeeds();
  // Only the requests sent after the snapshot are kept.
  const std::vector<int> after(all.begin() + static_cast<long>(before.size()), all.end());
  EXPECT_EQ(after, (std::vector<int>{1411, 1411}));
  EXPECT_EQ(w.bay.platform.CurrentSpeed(0), 1411);
  EXPECT_EQ(w.bay.platform.CurrentSpeed(2), 1411);
  EXPECT_EQ(w.dlg.m_speedText, QString("8 X"));

  // Exit stores the speeds of the drives listed now.
  w.dlg.OnTrayExit();
  EXPECT_EQ(w.bay.registry.Dword(kVeloxaKey, "Speed"), 1411u);
  EXPECT_EQ(w.bay.registry.Dword(kOrbitekKey, "Speed"), 1411u);
}


// The same events while the editor (and so perhaps Detect, on a thread of
// its own) is open.
TEST(MainWindowDriveEvents, EventsWaitWhileTheEditorIsOpenAndApplyWhenItCloses) {
  Window w(kComingAndGoing);
  StoreLists(w.bay.registry);
  ASSERT_TRUE(w.dlg.OnInitDialog());
  w.dlg.OnSelchangeDrive(0);
  w.dlg.OnSelchangeSpeed(2);  // 8 X for D
  // Index 2 of the writer's list gives 1411.
  ASSERT_EQ(w.bay.platform.CurrentSpeed(0), 1411);
  const QStringList listed = w.DriveLines();
  std::size_t sentWhileOpen = 0;
  std::size_t sentBefore = 0;
  QStringList listedWhileOpen;
  bool played = false;
  // The stub stays inside the editor call until every event has played, recording what the window
  // showed and sent meanwhile.
  w.options = [&](drive::DriveAddress, bool restore) {
    sentBefore = w.bay.SetCdSpeeds().size();
    // Every event has played once the new disc put D back at its maximum;
    // then the window's event loop gets every chance to act on them.
    QDeadlineTimer deadline(10000);
    while (w.bay.platform.CurrentSpeed(0) != 8467 && !deadline.hasExpired()) QTest::qWait(10);
    played = w.bay.platform.CurrentSpeed(0) == 8467;
    // A further 200 ms gives the window's loop the chance to act on the events if it would.
    QTest::qWait(200);
    listedWhileOpen = w.DriveLines();
    sentWhileOpen = w.bay.SetCdSpeeds().size();
    return CSpeedDlg::OptionsResult{false, restore};
  };
  w.dlg.OnOptions();

  ASSERT_TRUE(played);
  // While the editor was open, neither the list nor the speeds sent changed.
  EXPECT_EQ(listedWhileOpen, listed);
  EXPECT_EQ(sentWhileOpen, sentBefore);
  // Closed: E has left, G is listed and D has its 8 X again.
  EXPECT_EQ(w.DriveLines(),
            (QStringList{" [0:0]  VELOXA DVD-RW VX-2080", " [1:2]  ORBITEK CD-ROM OK-5240"}));
  // After the editor closes, the held events are applied, and D gets the user's 1411 again.
  EXPECT_EQ(w.bay.platform.CurrentSpeed(0), 1411);
}

}  // namespace
}  // namespace tachyra::ui::test
