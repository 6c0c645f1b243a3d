// The main window "Tachyra": the drives found at start, the details of the
// selected one, and its speed list, whose lines set the drive's read speed.
// Closing the window hides it; the program lives on in the notification
// area until its Exit.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

#include "app/main_window_state.h"
#include "app/speed_keeper.h"

class QAction;
class QComboBox;
class QEventLoop;

namespace Ui {
class Dialog102;
}
namespace tachyra::app {
class AppContext;
}

namespace tachyra::ui {

class CLinkLabel;
class CTrayIcon;

class CSpeedDlg : public QDialog {
  Q_OBJECT

 public:
  // What DoModal returns when the start-up failed and the window never
  // showed.
  static constexpr int kStartupFailed = -1;

  // `context` must outlive the window. No drive is touched here.
  explicit CSpeedDlg(app::AppContext& context, QWidget* parent = nullptr);
  ~CSpeedDlg() override;

  // The program's life: the start-up (OnInitDialog), then the window until
  // EndDialog. Returns EndDialog's result, or kStartupFailed.
  int DoModal();
  // Ends the modal run (Exit).
  void EndDialog(int result);

  // The start-up sequence. False when it failed after its messages: no drive
  // transport, or no drive. Runs once.
  bool OnInitDialog();
  bool IsInitialised() const { return initialised_; }

  // The handlers, public so that the application and tests can reach them.
  void OnSelchangeDrive(int index);
  void OnSelchangeSpeed(int index);
  void OnOptions();
  void OnClose();   // the close box: stores the settings, then hides
  void OnCancel();  // "&Close" and Esc: hides, stores nothing
  void OnAbout();
  void WinHelp();
  // Exit: stores the settings and every drive's speed, removes the icon and
  // ends the modal run.
  void OnTrayExit();
  // Shows the window in its normal state, in front and active.
  void OnTrayLaunch();
  // Drive events arrived (queued from the platform's event thread): the
  // speed in force is sent again where the rule says so, and the drive list
  // follows drives that came or went.
  void OnDriveEvents();

  // The state behind the controls: DriveTable, CurrentDrive, MainSpeedList,
  // PromptPending, RestoreAtStartup.
  app::MainWindowState& State() { return state_; }
  app::AppContext& Context() { return context_; }
  // The notification-area icon; null before the start-up added it.
  CTrayIcon* TrayIcon() { return tray_.get(); }
  // The "&About Tachyra..." item of the context menu; null when string 101
  // is empty.
  QAction* AboutAction() { return aboutAction_; }

  // Replaces the check whether a notification area exists (tests on a
  // virtual screen). Takes effect when the icon is added.
  void SetTrayAvailabilityProbe(std::function<bool()> probe);
  // Replaces how the speed-list editor is run, for tests: gets the drive and
  // the flag, returns whether the editor was accepted and the flag it gives
  // back.
  struct OptionsResult {
    bool accepted = false;
    bool restoreAtStartup = false;
  };
  using OptionsRunner = std::function<OptionsResult(drive::DriveAddress, bool)>;
  void SetOptionsRunner(OptionsRunner runner);

  // Controls and the texts of the three value labels.
  CLinkLabel* m_speedLabel = nullptr;
  CLinkLabel* m_mediumSpeedLabel = nullptr;  // the DVD or BD factor, beside the speed
  CLinkLabel* m_typeLabel = nullptr;
  CLinkLabel* m_firmwareLabel = nullptr;
  QComboBox* m_driveCombo = nullptr;
  QComboBox* m_speedCombo = nullptr;
  QString m_speedText;
  QString m_mediumSpeedText;
  QString m_firmwareText;
  QString m_typeText;
  QIcon m_hIcon;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Esc and the "&Close" button.
  void reject() override;

 private:
  void DoDataExchange();
  void UpdateData();
  void RefreshDetails();
  void FillSpeedList();
  void AddTrayIcon();
  void WatchDriveEvents();
  void RefillDriveList();
  bool CanHide();
  // Says once that the trace could not be written, when it could not.
  void ReportTraceProblem();
  OptionsResult RunOptionsDialog(drive::DriveAddress drive, bool restoreAtStartup);

  app::AppContext& context_;
  app::MainWindowState state_;
  std::unique_ptr<app::SpeedKeeper> keeper_;
  // Reaches this window from the platform's event thread for as long as it
  // exists; shared with that thread's callback.
  struct EventRelay;
  std::shared_ptr<EventRelay> relay_;
  std::unique_ptr<Ui::Dialog102> ui_;
  std::unique_ptr<CTrayIcon> tray_;
  std::function<bool()> trayProbe_;
  OptionsRunner optionsRunner_;
  bool editorOpen_ = false;
  QAction* aboutAction_ = nullptr;
  QEventLoop* modalLoop_ = nullptr;
  int result_ = 0;
  bool initialised_ = false;
  bool initStarted_ = false;
  bool ended_ = false;
  bool traceReported_ = false;
};

}  // namespace tachyra::ui
