// Exit from the tray icon through the main window: what is stored, in which
// order, with the window hidden and while the editor runs Detect.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "bay.h"
#include "modal_answerer.h"
#include "ui/options_dlg.h"
#include "ui/speed_dlg.h"
#include "ui/tray_icon.h"

namespace tachyra::ui::test {

using testing::Bay;
using testing::Transport;

namespace {

// Listed out of address order, so that DriveTable order (the walk, 0:0 up
// to 7:15) differs from the scenario's order. The drive at 0:1 changes
// speed slowly, so Detect on it runs long enough to be interrupted.
constexpr std::string_view kBay = R"({
  "drives": [
    { "letter": "F", "port": 2, "target": 0, "vendor": "THIRDCO", "product": "CD-ROM TH-24",
      "revision": "3.00", "speeds": [706, 1411, 4234], "currentSpeed": 4234 },
    { "letter": "D", "port": 0, "target": 1, "vendor": "SLOWCO", "product": "CD-ROM SC-40",
      "revision": "1.00", "speeds": [706, 1411, 2822, 4234, 5645, 7056], "currentSpeed": 7056,
      "speedChangeMs": 25 },
    { "letter": "E", "port": 1, "target": 0, "vendor": "MIDCO", "product": "DVD-ROM MD-16",
      "revision": "2.00", "speeds": [1411, 2822], "currentSpeed": 2822 }
  ]
})";

const std::string kSlowKey = "SLOWCO  CD-ROM SC-40    ";
const std::string kMidKey = "MIDCO   DVD-ROM MD-16   ";
const std::string kThirdKey = "THIRDCO CD-ROM TH-24    ";

struct ExitRun {
  ExitRun() : bay(kBay, Transport::Down), dlg(bay.context) {
    for (const std::string& key : {kSlowKey, kMidKey, kThirdKey}) {
      bay.registry.StoreText(key, "Speed List", "65535,1411,");
    }
    bay.registry.StoreText("", "Selected", kMidKey);
    dlg.SetTrayAvailabilityProbe([] { return true; });
  }
  Bay bay;
  CSpeedDlg dlg;
};

TEST(TrayExit, StoresFlagSelectionThenEachDrivesSpeedInDriveTableOrderWithTheWindowHidden) {
  ExitRun run;
  QTimer::singleShot(0, [&] {
    run.dlg.hide();
    // A speed changed behind the program's back is stored as the drive
    // reports it at Exit.
    run.bay.commands.SetReadSpeed(2, 0, 1411);
    run.bay.registry.writes.clear();
    ASSERT_NE(run.dlg.TrayIcon(), nullptr);
    run.dlg.TrayIcon()->ExitAction().trigger();
  });
  EXPECT_EQ(run.dlg.DoModal(), QDialog::Rejected);
  const auto& w = run.bay.registry.writes;
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].key, "Software\\Tachyra");
  EXPECT_EQ(w[0].name, "Restore Speed");
  EXPECT_EQ(w[0].data, "1");
  EXPECT_EQ(w[1].key, "Software\\Tachyra");
  EXPECT_EQ(w[1].name, "Selected");
  EXPECT_EQ(w[1].data, kMidKey);
  const std::vector<std::pair<std::string, std::string>> speeds = {
      {kSlowKey, "7056"}, {kMidKey, "2822"}, {kThirdKey, "1411"}};
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    EXPECT_EQ(w[2 + i].key, "Software\\Tachyra\\" + speeds[i].first) << i;
    EXPECT_EQ(w[2 + i].name, "Speed") << i;
    EXPECT_EQ(w[2 + i].data, speeds[i].second) << i;
  }
  EXPECT_FALSE(run.dlg.TrayIcon()->IsShown());
  EXPECT_FALSE(run.dlg.isVisible());
}

TEST(TrayExit, WhileTheEditorDetectsStopsDetectRestoresTheSpeedAndThenStores) {
  ExitRun run;
  COptionsDlg* editor = nullptr;
  bool exitTriggered = false;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (editor == nullptr) {
      editor = qobject_cast<COptionsDlg*>(QApplication::activeModalWidget());
      if (editor != nullptr && editor->isVisible()) {
        editor->findChild<QPushButton*>("detectButton")->click();
      } else {
        editor = nullptr;
      }
      return;
    }
    if (!exitTriggered && editor->IsDetecting() && run.bay.SetCdSpeeds().size() >= 4) {
      exitTriggered = true;
      driver.stop();
      run.dlg.TrayIcon()->ExitAction().trigger();
    }
  });
  // The slow drive is the one selected at start, so the editor edits it.
  run.bay.registry.StoreText("", "Selected", kSlowKey);
  QTimer::singleShot(0, [&] {
    run.dlg.hide();
    run.bay.platform.ClearRequests();
    run.bay.registry.writes.clear();
    driver.start();
    run.dlg.OnOptions();  // returns once Exit has closed the editor
  });
  EXPECT_EQ(run.dlg.DoModal(), QDialog::Rejected);
  ASSERT_TRUE(exitTriggered);
  const auto& w = run.bay.registry.writes;
  ASSERT_EQ(w.size(), 5u);  // no speed list: the editor was cancelled
  EXPECT_EQ(w[0].name, "Restore Speed");
  EXPECT_EQ(w[2].name, "Speed");
  // Detect's way back to the previous speed came before the first write.
  const auto& requests = run.bay.platform.Requests();
  std::size_t lastSetSpeed = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!requests[i].cdb.empty() && requests[i].cdb[0] == 0xBB) lastSetSpeed = i;
  }
  EXPECT_LT(lastSetSpeed, w[0].requestsBefore);
  EXPECT_EQ(run.bay.SetCdSpeeds().back(), 7056);
  EXPECT_EQ(run.bay.platform.CurrentSpeed(1), 7056);
}

}  // namespace
}  // namespace tachyra::ui::test
