// The main window "Tachyra" (template 102): the drives found at start, the
// details of the selected one, and its speed list, whose lines set the
// drive's read speed. Closing the window hides it; the program lives on in
// the notification area until its Exit.
#pragma once

#include <vector>

#include "app/main_window_state.h"
#include "ui_win32/link_label.h"
#include "ui_win32/tray_icon.h"

namespace tachyra::app {
class AppContext;
}

namespace tachyra::ui_win32 {

class COptionsDlg;

class CSpeedDlg {
 public:
  // What DoModal returns when the start-up failed and the window never
  // showed.
  static constexpr INT_PTR kStartupFailed = -2;

  // `context` must outlive the window. No drive is touched here.
  explicit CSpeedDlg(app::AppContext& context);
  ~CSpeedDlg();
  CSpeedDlg(const CSpeedDlg&) = delete;
  CSpeedDlg& operator=(const CSpeedDlg&) = delete;

  // The program's life: the start-up (OnInitDialog), then the window until
  // Exit. Returns IDCANCEL after Exit, or kStartupFailed.
  INT_PTR DoModal();

  CLinkLabel m_speedLabel;
  CLinkLabel m_typeLabel;
  CLinkLabel m_firmwareLabel;
  HWND m_driveCombo = nullptr;
  HWND m_speedCombo = nullptr;
  std::string m_speedText;
  std::string m_firmwareText;
  std::string m_typeText;
  HICON m_hIcon = nullptr;
  HICON m_hSmallIcon = nullptr;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  void DoDataExchange();
  void UpdateData();
  void RefreshDetails();
  void FillSpeedList();
  void OnSelchangeDrive();
  void OnSelchangeSpeed();
  void OnOptions();
  void OnClose();
  void OnCancel();
  void OnSysCommand(WPARAM command, LPARAM lParam);
  bool OnPaint();
  void OnTrayNotify(WPARAM id, LPARAM mouseMessage);
  void OnTrayLaunch();
  void OnTrayExit();
  // Ends every dialog and message box of this thread that runs over the
  // main window, innermost first (an editor as by Cancel).
  void CloseOpenDialogs();
  bool CanHide() const;

  app::AppContext& context_;
  app::MainWindowState state_;
  CTrayIcon tray_;
  HWND dialog_ = nullptr;
  COptionsDlg* options_ = nullptr;  // the editor while it runs
  bool startupFailed_ = false;
  bool ended_ = false;
};

}  // namespace tachyra::ui_win32
