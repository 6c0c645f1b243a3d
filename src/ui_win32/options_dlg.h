// The speed-list editor "Tachyra Options" (template 130): the list of read
// speeds offered for one drive, built by probing the drive (Detect) or by
// hand (Add, Remove), and the re-apply-at-start flag.
//
// A value editor: the caller sets m_drive and m_restoreAtStartup, runs the
// dialog, and on IDOK reads m_restoreAtStartup back. Save has stored the
// list by then; the caller reloads its own list whatever the result.
//
// Detect probes the drive on a worker thread while a modal progress window
// ("Detect", template 140) shows the factor being tried; its Cancel stops
// the probe before the next factor.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "app/detect.h"
#include "app/speed_list.h"
#include "drive/scsi_transport.h"
#include "ui_win32/win32_util.h"

namespace tachyra::commands {
class DriveCommands;
}
namespace tachyra::settings {
class SettingsRegistry;
}
namespace tachyra::app {
class SpeedListEditor;
}

namespace tachyra::ui_win32 {

class COptionsDlg {
 public:
  COptionsDlg(commands::DriveCommands& commands, settings::SettingsRegistry& settings);
  ~COptionsDlg();
  COptionsDlg(const COptionsDlg&) = delete;
  COptionsDlg& operator=(const COptionsDlg&) = delete;

  // Runs the editor modally over `owner`; IDOK after a Save that closed it,
  // IDCANCEL otherwise.
  INT_PTR DoModal(HWND owner);

  // Cancel from outside (Exit from the tray): a running Detect is stopped
  // and waited for (it still sets the drive back), then the editor ends.
  void Cancel();

  drive::DriveAddress m_drive;
  bool m_restoreAtStartup = false;
  int m_factor = 0;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static DWORD WINAPI DetectThread(LPVOID self);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnProgressMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  // Edit -> m_factor; refuses text that is no integer from 1 to 100 with the
  // platform's message and puts the focus back into the edit.
  bool ReadFactor();
  void ShowView(const app::SpeedListView& view);
  int SelectedLine() const;
  void OnDetect();
  void OnAdd();
  void OnRemove();
  void OnRestoreClicked();
  void OnOK();
  void StopDetect();

  commands::DriveCommands& commands_;
  settings::SettingsRegistry& settings_;
  std::unique_ptr<app::SpeedListEditor> editor_;
  HWND dialog_ = nullptr;
  HWND progress_ = nullptr;

  // The worker of a running Detect; its result is read once it has ended.
  HANDLE detectThread_ = nullptr;
  std::stop_source detectStop_;
  app::DetectResult detectResult_;
};

}  // namespace tachyra::ui_win32
