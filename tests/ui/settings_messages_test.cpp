// What the desktop app says when its settings cannot be stored or its trace
// cannot be written: at start, on the editor's Save and at Exit, naming what
// and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_context.h"
#include "ui/options_dlg.h"
#include "ui/resources.h"
#include "ui/speed_dlg.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

namespace tachyra::ui::test {
namespace {

namespace fs = std::filesystem;

// A settings file that does not parse: the store keeps it and writes nothing.
constexpr char kBrokenSettings[] =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\n";

// Each test gets a folder of its own holding the settings file. The helpers write and read that
// file whole, and build an application context over it, optionally with a trace path.
class SettingsMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name in the folder name keep parallel runs and separate tests
    // from sharing one settings file.
    dir_ = fs::temp_directory_path() /
           ("tachyra-ui-messages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same id and name is cleared first, so every test
    // starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string SettingsPath() const { return (dir_ / "settings.reg").string(); }
  // The stream truncates the file, so the text given becomes the file's whole content.
  void WriteSettings(const std::string& text) const { std::ofstream(SettingsPath()) << text; }
  std::string SettingsText() const {
    std::ifstream in(SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The context is built from three fields: the literal "demo", the settings path, and the trace
  // path if any.
  std::unique_ptr<app::AppContext> Context(std::optional<std::string> trace = std::nullopt) const {
    return app::AppContext::Create({std::string("demo"), SettingsPath(), std::move(trace)});
  }

  // Runs the main window until Exit from the icon; the editor is never run.
  static int RunUntilExit(CSpeedDlg& dlg) {
    // With the tray reported as present, the window hides rather than minimizes, so Exit from the
    // icon is the way to end the run.
    dlg.SetTrayAvailabilityProbe([] { return true; });
    // The editor is never shown: each request answers "not accepted" and hands the restore flag
    // back unchanged.
    dlg.SetOptionsRunner([](drive::DriveAddress, bool restore) {
      return CSpeedDlg::OptionsResult{false, restore};
    });
    // Exit once the window is up and nothing asks anything any more.
    QTimer exit;
    // The check runs every 20 ms until the condition below holds.
    exit.setInterval(20);
    QObject::connect(&exit, &QTimer::timeout, [&dlg, &exit] {
      // Exit waits until the window is up and no message box is open, so every start-up message
      // has been answered by the test's ModalAnswerer first.
      if (dlg.isVisible() && QApplication::activeModalWidget() == nullptr) {
        // The timer stops before the trigger, so Exit is fired only once.
        exit.stop();
        dlg.TrayIcon()->ExitAction().trigger();
      }
    });
    exit.start();
    // DoModal returns only after Exit, so the caller sees every box the run raised.
    return dlg.DoModal();
  }

  fs::path dir_;
};

TEST_F(SettingsMessagesTest, UnreadableSettingsFileIsSaidAtStartAndAtExit) {
  WriteSettings(kBrokenSettings);
  const auto context = Context();
  CSpeedDlg dlg(*context);
  ModalAnswerer answerer;  // OK to each, and OK to the prompt
  EXPECT_EQ(RunUntilExit(dlg), QDialog::Rejected);

  // There are exactly three boxes, in order: the warning at start, the prompt for a drive without
  // a speed list, and the warning at Exit.
  ASSERT_EQ(answerer.boxes.size(), 3u);
  const auto& start = answerer.boxes[0];
  EXPECT_EQ(start.title, ApplicationName());
  EXPECT_EQ(start.icon, QMessageBox::Warning);
  EXPECT_TRUE(start.text.startsWith("The settings file cannot be read.")) << start.text.toStdString();
  EXPECT_TRUE(start.informative.startsWith(QString::fromStdString(SettingsPath() + ":3:")))
      << start.informative.toStdString();
  // No list could be read from the broken file, so the first drive gets the prompt.
  EXPECT_TRUE(answerer.boxes[1].text.contains("Speed parameters not set."));

  const auto& exit = answerer.boxes[2];
  EXPECT_EQ(exit.text, "Some settings could not be stored.");
  EXPECT_EQ(exit.icon, QMessageBox::Warning);
  // One line for the one reason, naming every part that was not stored.
  EXPECT_TRUE(exit.informative.startsWith(
      "The restore flag and the selected drive, the speed of [0:0]  VELOXA DVD-RW VX-2080, the "
      "speed of [0:1]  ORBITEK CD-ROM OK-5240, the speed of [1:3]  PLEXTOR CD-ROM PX-40TS, the "
      "speed of [1:4]  VELOXA DVD-ROM VX-1600: the settings file cannot be read (" +
      QString::fromStdString(SettingsPath()) + ":3:"))
      << exit.informative.toStdString();
  // All the parts are joined on one line rather than given one line each.
  EXPECT_FALSE(exit.informative.contains('\n'));
  // The broken file must come out byte for byte unchanged, since the store writes nothing over it.
  EXPECT_EQ(SettingsText(), kBrokenSettings);
  // The icon is gone once Exit has run.
  EXPECT_FALSE(dlg.TrayIcon()->IsShown());
}

TEST_F(SettingsMessagesTest, EditorSaveThatCannotBeStoredSaysWhyAndStaysOpen) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    bool stored;
  } cases[] = {
      {"no file yet", std::nullopt, true},
      {"a file that does not parse", kBrokenSettings, false},
  };
  for (const Case& c : cases) {
    // Removing the file gives the "no file yet" case a clean start. It also drops the file a
    // previous case wrote.
    fs::remove(SettingsPath());
    if (c.settings) WriteSettings(*c.settings);
    const auto context = Context();
    // The editor needs drives, so the transport must come up and report at least one drive before
    // the dialog is built.
    ASSERT_GT(context->transport().InitScsi(), 0) << c.name;
    COptionsDlg dlg(*context);
    dlg.m_drive = {0, 1};
    dlg.m_restoreAtStartup = true;
    dlg.show();
    ModalAnswerer answerer;
    // One click adds the 1 X line, which is stored as 176 in the speed list checked below.
    dlg.findChild<QPushButton*>("addButton")->click();  // 1 X
    dlg.findChild<QPushButton*>("saveButton")->click();
    if (c.stored) {
      EXPECT_TRUE(answerer.boxes.empty()) << c.name;
      EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.name;
      // The list is written as comma-terminated values under "Speed List".
      EXPECT_NE(SettingsText().find("\"Speed List\"=\"176,\""), std::string::npos) << c.name;
      continue;
    }
    ASSERT_EQ(answerer.boxes.size(), 1u) << c.name;
    EXPECT_EQ(answerer.boxes[0].text, "The speed list could not be stored.");
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answerer.boxes[0].informative.contains(QString::fromStdString(SettingsPath())))
        << answerer.boxes[0].informative.toStdString();
    // Nothing is lost: the dialog and its list stay, to be saved again.
    EXPECT_TRUE(dlg.isVisible()) << c.name;
    // A failed save must not accept the dialog, so the user can still fix the file and press Save
    // again.
    EXPECT_NE(dlg.result(), QDialog::Accepted) << c.name;
    EXPECT_EQ(dlg.m_speedListBox->count(), 1) << c.name;
    // The unparsable file stays as it was; the failed save wrote nothing into it.
    EXPECT_EQ(SettingsText(), kBrokenSettings) << c.name;
  }
}

TEST_F(SettingsMessagesTest, TraceThatCannotBeWrittenIsSaidOnce) {
  // Every write to /dev/full fails with "no space", so each trace write fails.
  const auto context = Context(std::string("/dev/full"));
  CSpeedDlg dlg(*context);
  ModalAnswerer answerer;
  EXPECT_EQ(RunUntilExit(dlg), QDialog::Rejected);
  int traceBoxes = 0;
  // All boxes of the run are counted, to prove the trace failure is reported only once however
  // many writes fail.
  for (const auto& box : answerer.boxes) {
    if (box.text == "The trace could not be written; it is incomplete.") {
      ++traceBoxes;
      EXPECT_EQ(box.informative, "/dev/full: No space left on device");
    }
  }
  EXPECT_EQ(traceBoxes, 1);
}

}  // namespace
}  // namespace tachyra::ui::test
