// The about box "About Tachyra" (template 100): the icon, the version line,
// the maker, and two link labels, the web address and the contact address.
#pragma once

#include "ui_win32/link_label.h"

namespace tachyra::ui_win32 {

class CAboutDlg {
 public:
  CAboutDlg() = default;

  // Runs the box modally over `owner` (may be null).
  INT_PTR DoModal(HWND owner);

  CLinkLabel m_webLabel;
  CLinkLabel m_versionLabel;
  CLinkLabel m_mailLabel;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void DoDataExchange(HWND dialog);
  BOOL OnInitDialog(HWND dialog);
};

}  // namespace tachyra::ui_win32
