// The notification-area icon: its tip and menu, what its mouse events do,
// and that Exit first closes an editor that is open (stopping its Detect).
#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "bay.h"
#include "modal_answerer.h"
#include "ui/options_dlg.h"

namespace tachyra::ui::test {

using testing::Bay;

namespace {

// Each test gets its own dialog and an icon bound to it; tray is declared after window, so it is
// built after the dialog exists and destroyed before it.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() { window.resize(200, 100); }
  // A filled 16x16 pixmap gives a non-null icon; no test looks at its pixels.
  static QIcon SomeIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
  }
  QDialog window;
  CTrayIcon tray{window, SomeIcon()};
};

TEST_F(TrayIconTest, HasTheTipAndTheMenuWithLaunchAsBoldDefault) {
  EXPECT_EQ(tray.SystemTrayIcon().toolTip(), "Tachyra");
  const QList<QAction*> actions = tray.Menu().actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Launch Tachyra");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Exit");
  EXPECT_EQ(tray.Menu().defaultAction(), actions[0]);
}

// The second half hides a minimized window, so Launch has to show it and also leave the minimized
// state, which the last check confirms.
TEST_F(TrayIconTest, DoubleClickAndLaunchBringTheHiddenWindowBack) {
  window.hide();
  tray.OnTrayNotify(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  window.showMinimized();
  window.hide();
  tray.LaunchAction().trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

// Only the double-click shows the window; single, middle and unknown clicks neither show it nor
// open the menu.
TEST_F(TrayIconTest, SingleClicksDoNothing) {
  window.hide();
  for (auto reason :
       {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
    tray.OnTrayNotify(reason);
  }
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(tray.Menu().isVisible());
}

// With the cursor at (500, 200), x plus width equals 500 and the top is 200: the menu hangs left
// and down from the cursor.
TEST_F(TrayIconTest, MenuOpensWithItsRightEdgeAtTheCursor) {
  tray.ShowMenu(QPoint(500, 200));
  ASSERT_TRUE(tray.Menu().isVisible());
  const QRect geometry = tray.Menu().geometry();
  EXPECT_EQ(geometry.x() + geometry.width(), 500);
  EXPECT_EQ(geometry.y(), 200);
  tray.Menu().hide();
}

TEST_F(TrayIconTest, ExitEmitsOnceAndRemoveTakesTheIconAway) {
  QSignalSpy exit(&tray, &CTrayIcon::exitRequested);
  tray.AddTrayIcon();
  tray.ExitAction().trigger();
  EXPECT_EQ(exit.count(), 1);
  tray.RemoveTrayIcon();
  EXPECT_FALSE(tray.IsShown());
}

// Each call replaces the probe, and IsTrayAvailable answers with the latest one.
TEST_F(TrayIconTest, AvailabilityProbeDecidesWhetherTheWindowMayHide) {
  tray.SetAvailabilityProbe([] { return false; });
  EXPECT_FALSE(tray.IsTrayAvailable());
  tray.SetAvailabilityProbe([] { return true; });
  EXPECT_TRUE(tray.IsTrayAvailable());
}

// Each speed change takes 25 ms, and the drive starts at 4234, the speed Detect must restore.
constexpr std::string_view kSlowDrive = R"({
  "drives": [
    { "letter": "E", "port": 1, "target": 0,
      "vendor": "SLOWCO", "product": "CD-ROM SC-40", "revision": "2.00",
      "speeds": [706, 1411, 2822, 4234, 5645, 7056], "currentSpeed": 4234,
      "speedChangeMs": 25 }
  ]
})";

TEST_F(TrayIconTest, ExitClosesAnOpenEditorAndStopsItsDetectFirst) {
  Bay bay(kSlowDrive);
  window.show();
  COptionsDlg editor(bay.commands, bay.settings);
  editor.m_drive = {1, 0};
  editor.setWindowModality(Qt::ApplicationModal);
  editor.show();
  QSignalSpy started(&editor, &COptionsDlg::detectStarted);
  editor.findChild<QPushButton*>("detectButton")->click();
  ASSERT_EQ(started.count(), 1);
  // 100 ms is four speed changes of 25 ms, so Detect is under way before Exit.
  QTest::qWait(100);
  ASSERT_TRUE(editor.IsDetecting());

  bool editorClosedFirst = false;
  std::size_t requestsAtExit = 0;
  // The handler runs at the emit, so it records what the editor and the platform looked like at
  // that moment, not afterwards.
  QObject::connect(&tray, &CTrayIcon::exitRequested, [&] {
    editorClosedFirst = !editor.isVisible() && !editor.IsDetecting();
    requestsAtExit = bay.platform.Requests().size();
  });
  tray.ExitAction().trigger();
  EXPECT_TRUE(editorClosedFirst);
  EXPECT_EQ(editor.result(), QDialog::Rejected);
  // The worker set the drive back before Exit went on, and sent nothing after.
  EXPECT_EQ(bay.SetCdSpeeds().back(), 4234);
  EXPECT_EQ(bay.platform.CurrentSpeed(0), 4234);
  // A request the worker sent late would arrive during this wait and raise the count.
  QTest::qWait(50);
  EXPECT_EQ(bay.platform.Requests().size(), requestsAtExit);
}

}  // namespace
}  // namespace tachyra::ui::test
