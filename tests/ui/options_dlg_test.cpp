// The speed-list editor on an emulated drive bay: what it shows at opening,
// Add and Remove with their refusals, Detect on its worker (kept and dropped
// factors, selection, the speed restored, a failing drive, Cancel part-way),
// Save and Cancel.
#include "ui/options_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "bay.h"
#include "modal_answerer.h"

namespace tachyra::ui::test {

using testing::Bay;

namespace {

// E (1:0): an MMC CD drive, 4X to 40X, running at 16X.
// F (1:1): a drive whose speed query fails (MODE SENSE refused).
// G (2:0): like E but each speed change takes 25 ms, running at 40X.
// H (2:1): below 1X: its maximum is 150 KB/s.
constexpr std::string_view kScenario = R"({
  "drives": [
    { "letter": "E", "port": 1, "target": 0,
      "vendor": "TESTCO", "product": "CD-ROM TC-40", "revision": "1.00",
      "speeds": [706, 1411, 2822, 4234, 5645, 7056], "currentSpeed": 2822 },
    { "letter": "F", "port": 1, "target": 1,
      "vendor": "FAILCO", "product": "CD-ROM FC-8", "revision": "0.01",
      "speeds": [706, 1411], "currentSpeed": 1411,
      "fail": [ { "opcode": 90, "status": 2 }, { "opcode": 26, "status": 2 } ] },
    { "letter": "G", "port": 2, "target": 0,
      "vendor": "SLOWCO", "product": "CD-ROM SC-40", "revision": "2.00",
      "speeds": [706, 1411, 2822, 4234, 5645, 7056], "currentSpeed": 7056,
      "speedChangeMs": 25 },
    { "letter": "H", "port": 2, "target": 1,
      "vendor": "TINYCO", "product": "CD-ROM TY-0", "revision": "0.10",
      "speeds": [150], "currentSpeed": 150 }
  ]
})";

// The port and target pairs match kScenario; the tests read bay.platform.CurrentSpeed(0) for E and
// CurrentSpeed(2) for G, which are their positions in the drives array.
constexpr drive::DriveAddress kDriveE{1, 0};
constexpr drive::DriveAddress kDriveF{1, 1};
constexpr drive::DriveAddress kDriveG{2, 0};
constexpr drive::DriveAddress kDriveH{2, 1};

// Fills the leading slots and leaves the rest zero; for example ListOf({1411, 2822}) is {1411,
// 2822, 0, …}, and a zero marks the end, as the WorkingSpeedList()[n] == 0 checks after the last
// entry show.
app::SpeedList ListOf(std::initializer_list<int> speeds) {
  app::SpeedList list{};
  std::size_t i = 0;
  for (int s : speeds) list[i++] = s;
  return list;
}

class OptionsDlgTest : public ::testing::Test {
 protected:
  // The dialog learns its drive and the restore flag only through these members, so both are set
  // before show(), which is where the tests find the list already filled in.
  std::unique_ptr<COptionsDlg> Open(drive::DriveAddress drive, bool restore = true) {
    auto dlg = std::make_unique<COptionsDlg>(bay.commands, bay.settings);
    dlg->m_drive = drive;
    dlg->m_restoreAtStartup = restore;
    dlg->show();
    return dlg;
  }

  // The list box's rows, from top to bottom, as the user reads them.
  static QStringList Lines(COptionsDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.m_speedListBox->count(); ++i)
      lines << dlg.m_speedListBox->item(i)->text();
    return lines;
  }
  // Returns -1 when nothing is selected, otherwise the row of the first selected item.
  static int Selected(COptionsDlg& dlg) {
    const auto items = dlg.m_speedListBox->selectedItems();
    return items.isEmpty() ? -1 : dlg.m_speedListBox->row(items.front());
  }
  static QPushButton* Button(COptionsDlg& dlg, const char* name) {
    return dlg.findChild<QPushButton*>(name);
  }
  static QLineEdit* Edit(COptionsDlg& dlg) { return dlg.findChild<QLineEdit*>("factorEdit"); }

  // The spy exists before the click, so a finish emitted during the click itself is counted; only
  // if none has come yet does it wait, for up to 20 s.
  static void RunDetect(COptionsDlg& dlg) {
    QSignalSpy finished(&dlg, &COptionsDlg::detectFinished);
    Button(dlg, "detectButton")->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
  }

  // Each test gets a fresh emulated bay built from kScenario, with its own settings, registry
  // writes and drive requests.
  Bay bay{kScenario};
};

// ---- Opening ---------------------------------------------------------------

TEST_F(OptionsDlgTest, OpensWithTheStoredListSortedAndTheCurrentSpeedSelected) {
  // The stored list is unsorted; it shows highest first, with 65535 as "maximum" on top and
  // single-digit factors padded to two columns, as in " 8 X".
  bay.settings.SaveSpeedList(1, 0, ListOf({1411, 2822, 65535, 7056}));
  auto dlg = Open(kDriveE);
  EXPECT_EQ(Lines(*dlg), (QStringList{"maximum", "40 X  (7056 KB/s)", "16 X  (2822 KB/s)",
                                      " 8 X  (1411 KB/s)"}));
  // Row 2 is selected because E runs at 2822 KB/s; the edit starts at "1", focus starts on Cancel
  // and the spin control ranges from 1 to 100.
  EXPECT_EQ(Selected(*dlg), 2);  // the drive runs at 2822
  EXPECT_EQ(Edit(*dlg)->text(), "1");
  EXPECT_EQ(dlg->windowTitle(), "Tachyra Options");
  EXPECT_TRUE(dlg->m_restoreCheck->isChecked());
  EXPECT_EQ(dlg->focusWidget(), Button(*dlg, "cancelButton"));
  EXPECT_EQ(dlg->m_spin->Lower(), 1);
  EXPECT_EQ(dlg->m_spin->Upper(), 100);
}

TEST_F(OptionsDlgTest, TabOrderFollowsTheTemplateFromCancel) {
  auto dlg = Open(kDriveE);
  QStringList order;
  QWidget* w = Button(*dlg, "cancelButton");
  // Walks the focus chain from Cancel, keeping only visible, tab-focusable widgets of this dialog,
  // until nine names are collected (back to Cancel) or 100 steps pass.
  for (int i = 0; i < 100 && order.size() < 9; ++i, w = w->nextInFocusChain()) {
    if (w->window() == dlg.get() && (w->focusPolicy() & Qt::TabFocus) &&
        w->isVisibleTo(dlg.get())) {
      order << w->objectName();
    }
  }
  EXPECT_EQ(order, (QStringList{"cancelButton", "speedListBox", "detectButton", "addButton",
                                "removeButton", "factorEdit", "saveButton", "restoreCheck",
                                "cancelButton"}));
}

// E's stored two entries must not carry over into G, which has no stored list and so opens empty,
// with a zero in slot 0.
TEST_F(OptionsDlgTest, OpensEmptyForADriveWithoutAListEvenAfterAnotherDrivesList) {
  bay.settings.SaveSpeedList(1, 0, ListOf({65535, 1411}));
  {
    auto first = Open(kDriveE, false);
    EXPECT_EQ(Lines(*first).size(), 2);
    EXPECT_FALSE(first->m_restoreCheck->isChecked());
    first->reject();
  }
  auto second = Open(kDriveG);
  EXPECT_TRUE(Lines(*second).isEmpty());
  EXPECT_EQ(second->WorkingSpeedList()[0], 0);
  // Save then stores the empty list for that drive.
  Button(*second, "saveButton")->click();
  // Saving the empty list writes an empty "Speed List" value under a key that contains G's vendor
  // name.
  ASSERT_FALSE(bay.registry.writes.empty());
  EXPECT_EQ(bay.registry.writes.back().name, "Speed List");
  EXPECT_EQ(bay.registry.writes.back().data, "");
  EXPECT_NE(bay.registry.writes.back().key.find("SLOWCO"), std::string::npos);
}

// ---- Add -------------------------------------------------------------------

struct AddCase {
  // The name becomes the test's suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  std::vector<int> stored;  // empty: no stored list
  QString edit;
  QStringList lines;  // the list box afterwards
  QString message;    // the message shown, empty for none
};

class OptionsDlgAddTest : public OptionsDlgTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(OptionsDlgAddTest, AddsOrRefuses) {
  const AddCase& c = GetParam();
  // Without a stored list, E opens with an empty list.
  if (!c.stored.empty()) {
    app::SpeedList list{};
    for (std::size_t i = 0; i < c.stored.size(); ++i) list[i] = c.stored[i];
    bay.settings.SaveSpeedList(1, 0, list);
  }
  auto dlg = Open(kDriveE);
  const QStringList before = Lines(*dlg);
  Edit(*dlg)->setText(c.edit);
  // Created after the edit is filled but before Add, so any warning box is recorded and then
  // closed with its default button.
  ModalAnswerer answerer;
  Button(*dlg, "addButton")->click();
  // An empty expected list means the list box must look exactly as it did before Add.
  if (c.lines.isEmpty()) {
    EXPECT_EQ(Lines(*dlg), before);  // unchanged
  } else {
    EXPECT_EQ(Lines(*dlg), c.lines);
  }
  if (c.message.isEmpty()) {
    EXPECT_TRUE(answerer.boxes.empty());
  } else {
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, c.message);
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.boxes[0].title, "Tachyra");
  }
}

// 127 speeds (factors 163 to 170), none of them 1 X.
std::vector<int> FullList() {
  // Gives 127 distinct speeds from 30000 down to 28740 in steps of 10, enough to fill the list.
  std::vector<int> list;
  for (int i = 0; i < 127; ++i) list.push_back(30000 - i * 10);
  return list;
}

// "12" adds 2117 KB/s. A stored 2116 also counts as factor 12, so adding 12 beside it changes
// nothing and shows no box. "99999999999" is too big for an int, yet it draws the range message,
// not the integer message.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsDlgAddTest,
    ::testing::Values(
        AddCase{"NewEntryToEmptyList", {}, "8", {" 8 X  (1411 KB/s)"}, ""},
        AddCase{"NewEntrySortedIn",
                {65535, 1411},
                "12",
                {"maximum", "12 X  (2117 KB/s)", " 8 X  (1411 KB/s)"},
                ""},
        AddCase{"BlanksAroundTheNumber", {}, " 8 ", {" 8 X  (1411 KB/s)"}, ""},
        AddCase{"DuplicateFactorIsIgnoredSilently", {65535, 2116}, "12", {}, ""},
        AddCase{"TextIsNoInteger", {65535}, "abc", {}, "Please enter an integer."},
        AddCase{"EmptyEdit", {65535}, "", {}, "Please enter an integer."},
        AddCase{"TrailingGarbage", {65535}, "8x", {}, "Please enter an integer."},
        AddCase{"AboveTheRange", {65535}, "150", {}, "Please enter an integer between 1 and 100."},
        AddCase{"Zero", {65535}, "0", {}, "Please enter an integer between 1 and 100."},
        AddCase{"Huge", {65535}, "99999999999", {}, "Please enter an integer between 1 and 100."},
        AddCase{"FullList",
                FullList(),
                "1",
                {},
                "The speed list is full (127 speeds). Remove a speed before adding another."}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding 16 X and then 40 X puts 16 X on row 1, and that row is selected because E runs at 2822.
TEST_F(OptionsDlgTest, AddSelectsTheLineOfTheCurrentSpeed) {
  auto dlg = Open(kDriveE);  // runs at 2822 = 16 X, which SpeedToKbps(16) = 2822 matches
  Edit(*dlg)->setText("16");
  Button(*dlg, "addButton")->click();
  Edit(*dlg)->setText("40");
  Button(*dlg, "addButton")->click();
  EXPECT_EQ(Lines(*dlg), (QStringList{"40 X  (7056 KB/s)", "16 X  (2822 KB/s)"}));
  EXPECT_EQ(Selected(*dlg), 1);
}

// After the refusal the edit gets the focus with its whole text selected, ready to be typed over.
TEST_F(OptionsDlgTest, RefusedEditGetsTheFocusBack) {
  auto dlg = Open(kDriveE);
  Edit(*dlg)->setText("abc");
  ModalAnswerer answerer;
  Button(*dlg, "addButton")->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(dlg->focusWidget(), Edit(*dlg));
  EXPECT_EQ(Edit(*dlg)->selectedText(), "abc");
}

// ---- The up-down control ---------------------------------------------------

TEST_F(OptionsDlgTest, UpDownStepsTheEditWithinOneToHundred) {
  // Arrows step by one and stop at 1 and 100. The Down key on "500" first clamps to 100, then
  // gives 99. Up on "abc" steps from the control's last value, 99, to 100.
  auto dlg = Open(kDriveE);
  QLineEdit* edit = Edit(*dlg);
  dlg->m_spin->UpArrow().click();
  EXPECT_EQ(edit->text(), "2");
  edit->setText("100");
  dlg->m_spin->UpArrow().click();
  EXPECT_EQ(edit->text(), "100");
  dlg->m_spin->DownArrow().click();
  EXPECT_EQ(edit->text(), "99");
  edit->setText("1");
  dlg->m_spin->DownArrow().click();
  EXPECT_EQ(edit->text(), "1");
  edit->setText("500");
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(edit->text(), "100");
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(edit->text(), "99");
  // Text that is no number: the control steps from its own last value.
  edit->setText("abc");
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->text(), "100");
}

// ---- Remove ----------------------------------------------------------------

TEST_F(OptionsDlgTest, RemoveWithNoLineSelectedDoesNothing) {
  // With no selection and no current row, Remove changes nothing and sends no drive request.
  bay.settings.SaveSpeedList(1, 0, ListOf({65535, 1411}));
  auto dlg = Open(kDriveE);
  dlg->m_speedListBox->clearSelection();
  dlg->m_speedListBox->setCurrentRow(-1);
  const std::size_t queries = bay.platform.Requests().size();
  Button(*dlg, "removeButton")->click();
  EXPECT_EQ(Lines(*dlg).size(), 2);
  EXPECT_EQ(bay.platform.Requests().size(), queries);  // not even a speed query
}

// Removing "maximum" on row 0 moves the others up, so 16 X, the current speed, ends on row 1, and
// the working list is packed to 7056 in slot 0 with a zero in slot 3.
TEST_F(OptionsDlgTest, RemoveTakesMaximumOutAndSelectsTheCurrentSpeed) {
  bay.settings.SaveSpeedList(1, 0, ListOf({65535, 7056, 2822, 1411}));
  auto dlg = Open(kDriveE);
  dlg->m_speedListBox->setCurrentRow(0);
  Button(*dlg, "removeButton")->click();
  EXPECT_EQ(Lines(*dlg),
            (QStringList{"40 X  (7056 KB/s)", "16 X  (2822 KB/s)", " 8 X  (1411 KB/s)"}));
  EXPECT_EQ(Selected(*dlg), 1);
  EXPECT_EQ(dlg->WorkingSpeedList()[0], 7056);
  EXPECT_EQ(dlg->WorkingSpeedList()[3], 0);
}

// ---- Detect ----------------------------------------------------------------

TEST_F(OptionsDlgTest, DetectKeepsTheFactorsTheDriveRunsAtAndRestoresItsSpeed) {
  auto dlg = Open(kDriveE);
  // Requests are cleared after opening, so SetCdSpeeds returns only what Detect sends.
  bay.platform.ClearRequests();
  RunDetect(*dlg);
  // 177 KB/s per X from 40 X down; the drive runs at the highest speed not
  // above the request, so only 40, 32, 24, 16, 8 and 4 X read back as asked.
  EXPECT_EQ(Lines(*dlg),
            (QStringList{"maximum", "40 X  (7056 KB/s)", "32 X  (5645 KB/s)", "24 X  (4234 KB/s)",
                         "16 X  (2822 KB/s)", " 8 X  (1411 KB/s)", " 4 X  (706 KB/s)"}));
  EXPECT_EQ(Selected(*dlg), 4);  // 16 X, the speed before Detect
  // Detect asks for 177 KB/s times each factor from 40 X down to 1 X. For 39 X it asks 6903, E
  // runs at 5645, which reads back as 32 X, so 39 is dropped. For 32 X it asks 5664, gets 5645 and
  // keeps it.
  const std::vector<int> requests = bay.SetCdSpeeds();
  // 40 probe requests plus one that restores 2822, the speed E ran at before Detect.
  ASSERT_EQ(requests.size(), 41u);  // 40 factors, then the way back
  for (int x = 40; x >= 1; --x) EXPECT_EQ(requests[40 - x], 177 * x);
  EXPECT_EQ(requests.back(), 2822);
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 2822);
  EXPECT_EQ(dlg->WorkingSpeedList()[6], 706);
  EXPECT_EQ(dlg->WorkingSpeedList()[7], 0);
  EXPECT_TRUE(Button(*dlg, "addButton")->isEnabled());
}

// F's speed query fails, so Detect sends no speed at all and the list holds only "maximum"
// (65535), with nothing selected.
TEST_F(OptionsDlgTest, DetectOnADriveWhoseQueryFailsListsOnlyMaximumUnselected) {
  auto dlg = Open(kDriveF);
  bay.platform.ClearRequests();
  RunDetect(*dlg);
  EXPECT_EQ(Lines(*dlg), QStringList{"maximum"});
  EXPECT_EQ(Selected(*dlg), -1);
  EXPECT_TRUE(bay.SetCdSpeeds().empty());
  EXPECT_EQ(dlg->WorkingSpeedList()[0], 65535);
  EXPECT_EQ(dlg->WorkingSpeedList()[1], 0);
}

// H's only speed, 150, is below one factor of 177, so the single request is the restore to 150 and
// "maximum" is selected.
TEST_F(OptionsDlgTest, DetectBelowOneXSelectsMaximumAndOnlyRestores) {
  auto dlg = Open(kDriveH);
  bay.platform.ClearRequests();
  RunDetect(*dlg);
  EXPECT_EQ(Lines(*dlg), QStringList{"maximum"});
  EXPECT_EQ(Selected(*dlg), 0);
  EXPECT_EQ(bay.SetCdSpeeds(), std::vector<int>{150});
}

// G takes 25 ms per speed change, so Detect takes a while. A 5 ms ticker counts ticks while Detect
// runs, and the detectStarted handler checks that every editing control is disabled at that
// moment.
TEST_F(OptionsDlgTest, DetectRunsOffTheEventLoopWithTheEditorDisabled) {
  auto dlg = Open(kDriveG);
  bool running = false;
  int ticksWhileRunning = 0;
  QTimer ticker;
  ticker.setInterval(5);
  // Ticks count only between detectStarted and detectFinished, so at least five of them show the
  // event loop kept running during Detect.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileRunning += running ? 1 : 0; });
  ticker.start();
  bool disabledWhileRunning = true;
  bool progressShown = false;
  QObject::connect(dlg.get(), &COptionsDlg::detectStarted, [&] {
    running = true;
    for (const char* name : {"detectButton", "addButton", "removeButton", "saveButton"}) {
      disabledWhileRunning = disabledWhileRunning && !Button(*dlg, name)->isEnabled();
    }
    disabledWhileRunning = disabledWhileRunning && !dlg->m_speedListBox->isEnabled() &&
                           !Edit(*dlg)->isEnabled() && !dlg->m_restoreCheck->isEnabled();
  });
  QObject::connect(dlg.get(), &COptionsDlg::detectFinished, [&] { running = false; });
  QTimer probe;
  probe.setInterval(5);
  // Polls for the progress dialog, visible with a label containing " X", to prove it was shown.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (QProgressDialog* p = dlg->DetectProgressDialog();
        p != nullptr && p->isVisible() && p->labelText().contains(" X")) {
      progressShown = true;
    }
  });
  probe.start();
  RunDetect(*dlg);
  EXPECT_TRUE(disabledWhileRunning);
  EXPECT_TRUE(progressShown);
  // The drive takes 25 ms per speed change; timers kept firing meanwhile.
  EXPECT_GE(ticksWhileRunning, 5);
  EXPECT_TRUE(Button(*dlg, "detectButton")->isEnabled());
  EXPECT_EQ(dlg->DetectProgressDialog(), nullptr);
}

TEST_F(OptionsDlgTest, CancelPartWayStopsBeforeTheNextFactorThenSelectsAndRestores) {
  auto dlg = Open(kDriveG);
  bay.platform.ClearRequests();
  QTimer canceller;
  canceller.setInterval(10);
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    // Polls the progress dialog and cancels only once a range is set and the value has reached 6.
    QProgressDialog* p = dlg->DetectProgressDialog();
    // Cancel once the probe is below 35 X, after 40 X has been listed.
    if (p != nullptr && p->maximum() > 0 && p->value() >= 6) {
      // Stopped first so that only one click is made.
      canceller.stop();
      p->findChild<QPushButton*>()->click();
    }
  });
  canceller.start();
  RunDetect(*dlg);
  // LastDetect holds the result of the finished run, which records that it was cancelled and how
  // many factors were tried.
  ASSERT_TRUE(dlg->LastDetect().has_value());
  const app::DetectResult& result = *dlg->LastDetect();
  EXPECT_TRUE(result.cancelled);
  EXPECT_GE(result.factorsTried, 7);
  EXPECT_LT(result.factorsTried, 40);
  // Kept so far: 40 X; the drive ran at 40 X before, so that line is selected.
  ASSERT_GE(Lines(*dlg).size(), 2);
  EXPECT_EQ(Lines(*dlg)[1], "40 X  (7056 KB/s)");
  EXPECT_EQ(Selected(*dlg), 1);
  const std::vector<int> requests = bay.SetCdSpeeds();
  // One request per factor tried, plus the restore to 7056, G's speed before Detect.
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(result.factorsTried) + 1);
  EXPECT_EQ(requests.back(), 7056);
  EXPECT_EQ(bay.platform.CurrentSpeed(2), 7056);
}

TEST_F(OptionsDlgTest, ClosingTheEditorDuringDetectStopsItAndRestoresTheSpeed) {
  auto dlg = Open(kDriveG);
  bay.platform.ClearRequests();
  QSignalSpy started(dlg.get(), &COptionsDlg::detectStarted);
  Button(*dlg, "detectButton")->click();
  ASSERT_EQ(started.count(), 1);
  // Lets a few of G's 25 ms speed changes happen before the dialog is closed.
  QTest::qWait(100);
  dlg->reject();
  // Once reject() returns, Detect has stopped, G is back at 7056 and nothing has been written to
  // the registry.
  EXPECT_FALSE(dlg->IsDetecting());
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(bay.SetCdSpeeds().back(), 7056);
  EXPECT_EQ(bay.platform.CurrentSpeed(2), 7056);
  EXPECT_TRUE(bay.registry.writes.empty());
}

// ---- Save and Cancel -------------------------------------------------------

TEST_F(OptionsDlgTest, SaveWritesTheListBeforeValidatingAndAcceptsOnlyAValidEdit) {
  // Add 8 X, then untick restore, which clears m_restoreAtStartup at once rather than at Save.
  auto dlg = Open(kDriveE, true);
  Edit(*dlg)->setText("8");
  Button(*dlg, "addButton")->click();
  dlg->m_restoreCheck->click();
  EXPECT_FALSE(dlg->m_restoreAtStartup);

  // Each Save writes the list before checking the edit: "abc" is refused after one write, "150"
  // after a second, and "5" is accepted after a third.
  Edit(*dlg)->setText("abc");
  std::size_t writesWhenRefused = 0;
  // The count is taken when the box appears, which proves the write came before the refusal;
  // returning false lets the box's default button close it.
  ModalAnswerer answerer([&](QWidget*) {
    writesWhenRefused = bay.registry.writes.size();
    return false;  // the default button
  });
  Button(*dlg, "saveButton")->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Please enter an integer.");
  // The stored text "1411," is the one entry followed by a comma.
  ASSERT_EQ(writesWhenRefused, 1u);  // written before the edit was refused
  EXPECT_EQ(bay.registry.writes[0].name, "Speed List");
  EXPECT_EQ(bay.registry.writes[0].data, "1411,");
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_NE(dlg->result(), QDialog::Accepted);

  // A second refusal, now for the range; the dialog stays open.
  Edit(*dlg)->setText("150");
  Button(*dlg, "saveButton")->click();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[1].text, "Please enter an integer between 1 and 100.");
  EXPECT_TRUE(dlg->isVisible());

  // A valid edit closes the dialog as Accepted without a box, and the flag cleared earlier stays
  // cleared.
  Edit(*dlg)->setText("5");
  Button(*dlg, "saveButton")->click();
  EXPECT_EQ(answerer.boxes.size(), 2u);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_FALSE(dlg->m_restoreAtStartup);
  // Three writes in all, one per Save click; LoadSpeedList then returns one entry, 1411.
  EXPECT_EQ(bay.registry.writes.size(), 3u);
  app::SpeedList stored{};
  EXPECT_EQ(bay.settings.LoadSpeedList(1, 0, stored), 1);
  EXPECT_EQ(stored[0], 1411);
  EXPECT_EQ(stored[1], 0);
}

// Seeds E with two entries and clears the writes made by seeding, so only the dialog's own writes
// are counted.
TEST_F(OptionsDlgTest, CancelAfterChangesWritesNothing) {
  bay.settings.SaveSpeedList(1, 0, ListOf({65535, 1411}));
  bay.registry.writes.clear();
  auto dlg = Open(kDriveE, true);
  Edit(*dlg)->setText("16");
  Button(*dlg, "addButton")->click();
  dlg->m_restoreCheck->click();
  // Cancel after an Add and a toggle closes the dialog as Rejected, writes nothing and leaves the
  // stored list at "maximum" and 1411.
  Button(*dlg, "cancelButton")->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_TRUE(bay.registry.writes.empty());
  app::SpeedList stored{};
  bay.settings.LoadSpeedList(1, 0, stored);
  EXPECT_EQ(stored[1], 1411);
  EXPECT_EQ(stored[2], 0);
}

}  // namespace
}  // namespace tachyra::ui::test
