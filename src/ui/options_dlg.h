// The speed-list editor "Tachyra Options": the list of read speeds offered
// for one drive, built by probing the drive (Detect) or by hand (Add,
// Remove), and the re-apply-at-start flag.
//
// A value editor: the caller sets m_drive and m_restoreAtStartup, runs the
// dialog, and on Accepted reads m_restoreAtStartup back. Save has stored the
// list by then; the caller reloads its own list whatever the result.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "app/detect.h"
#include "app/speed_list.h"
#include "drive/scsi_transport.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressDialog;
class QPushButton;
class QToolButton;

namespace Ui {
class COptionsDlg;
}
namespace tachyra::commands {
class DriveCommands;
}
namespace tachyra::settings {
class SettingsRegistry;
}
namespace tachyra::app {
class AppContext;
class SpeedListEditor;
}

namespace tachyra::ui {

// An up-down control for an edit that holds an integer: its arrows, and the
// Up and Down keys in the edit, step the edit's value within the range and
// write it back as text. It takes no focus of its own.
class CUpDownCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CUpDownCtrl(QWidget* parent = nullptr);

  void SetBuddy(QLineEdit* buddy);
  QLineEdit* Buddy() const { return buddy_; }
  void SetRange(int lower, int upper);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  // Moves the value by `steps` within the range. The value starts from the
  // edit's integer when it holds one, else from the last value set.
  void StepBy(int steps);

  QToolButton& UpArrow() { return *up_; }
  QToolButton& DownArrow() { return *down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
  QLineEdit* buddy_ = nullptr;
  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
};

class COptionsDlg : public QDialog {
  Q_OBJECT

 public:
  // `commands` and `settings` must outlive the dialog. No parent: as a
  // top-level modal dialog it blocks the main window while it runs.
  COptionsDlg(commands::DriveCommands& commands, settings::SettingsRegistry& settings,
              QWidget* parent = nullptr);
  // Over a process's context, which also tells whether Save could store the
  // list: when it could not, Save says why and the dialog stays open.
  explicit COptionsDlg(app::AppContext& context, QWidget* parent = nullptr);
  ~COptionsDlg() override;

  // Inputs and output.
  drive::DriveAddress m_drive;
  bool m_restoreAtStartup = false;

  // The controls, bound when the dialog is first shown.
  QCheckBox* m_restoreCheck = nullptr;
  CUpDownCtrl* m_spin = nullptr;
  QListWidget* m_speedListBox = nullptr;
  int m_factor = 0;

  void OnDetect();
  void OnAdd();
  void OnRemove();
  void OnRestoreClicked();

  // True while a Detect runs on its worker.
  bool IsDetecting() const;
  // The outcome of the last Detect, once it has ended.
  const std::optional<app::DetectResult>& LastDetect() const { return lastDetect_; }
  // The progress window of a running Detect (null otherwise).
  QProgressDialog* DetectProgressDialog() const { return progress_; }

  // The list being edited.
  const app::SpeedList& WorkingSpeedList() const;

  void setVisible(bool visible) override;
  // Save: stores the list first, then validates the edit; stays open when
  // the edit holds no integer from 1 to 100.
  void accept() override;
  // Cancel, Escape and the close box. A running Detect is stopped and waited
  // for (it still sets the drive back) before the dialog ends.
  void reject() override;

 signals:
  // A Detect began or ended (for observers and tests).
  void detectStarted();
  void detectFinished();

 private:
  void OnInitDialog();
  // Edit <-> m_factor. Reading refuses text that is no integer, or one
  // outside 1 to 100, with a message, and puts the focus back into the edit.
  bool DoDataExchange(bool saveAndValidate);
  void FailEdit(const QString& message);
  void ShowView(const app::SpeedListView& view);
  void SetEditingEnabled(bool enabled);
  void OnDetectProgress(const app::DetectProgress& progress);
  void OnDetectDone(unsigned run);
  void StopDetect();

  commands::DriveCommands& commands_;
  settings::SettingsRegistry& settings_;
  app::AppContext* context_ = nullptr;
  std::unique_ptr<Ui::COptionsDlg> ui_;
  std::unique_ptr<app::SpeedListEditor> editor_;
  bool initialised_ = false;

  std::jthread detectThread_;
  unsigned detectRun_ = 0;
  // Written by the worker, read by this thread after the worker has ended.
  app::DetectResult detectResult_;
  std::optional<app::DetectResult> lastDetect_;
  QProgressDialog* progress_ = nullptr;
};

}  // namespace tachyra::ui
