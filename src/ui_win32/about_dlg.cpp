/*
 * Runs the Win32 About box. DoModal hands this object to DialogProc as the creation parameter;
 * WM_INITDIALOG stores it on the window and calls OnInitDialog, which attaches the three labels,
 * fills the web and mail texts and styles both as links. OK or Cancel ends the box with that
 * command's id.
 */
#include "ui_win32/about_dlg.h"

#include "app/contact.h"
#include "resource.h"

namespace tachyra::ui_win32 {

namespace {
// The links' colour: a deep blue, darker than the usual link blue.
constexpr COLORREF kLinkColor = RGB(0, 0, 176);
}  // namespace

INT_PTR CAboutDlg::DoModal(HWND owner) {
  return DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_ABOUTBOX), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

void CAboutDlg::DoDataExchange(HWND dialog) {
  m_webLabel.Attach(GetDlgItem(dialog, IDC_WEB_LABEL));
  m_versionLabel.Attach(GetDlgItem(dialog, IDC_VERSION_LABEL));
  m_mailLabel.Attach(GetDlgItem(dialog, IDC_MAIL_LABEL));
}

BOOL CAboutDlg::OnInitDialog(HWND dialog) {
  // Must come first: the setters below act on the labels this attaches.
  DoDataExchange(dialog);
  // Both texts come from the constants a click compares against.
  SetWindowTextA(m_webLabel.Window(), app::kWebAddress);
  SetWindowTextA(m_mailLabel.Window(), app::kContactEmail);
  HCURSOR hand = LoadCursorA(Instance(), MAKEINTRESOURCEA(IDC_HAND_CURSOR));
  m_versionLabel.SetBold(true);
  m_mailLabel.SetLink(true).SetLinkCursor(hand).SetLabelColor(kLinkColor).SetUnderline(true);
  m_webLabel.SetLink(true).SetLinkCursor(hand).SetLabelColor(kLinkColor).SetUnderline(true);
  // TRUE lets the dialog manager focus the first tab-stop control.
  return TRUE;
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Only WM_INITDIALOG carries the object pointer in lParam, so it is kept on the window.
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    return reinterpret_cast<CAboutDlg*>(lParam)->OnInitDialog(dialog);
  }
  switch (message) {
    case WM_CTLCOLORSTATIC:
      // For this message a dialog procedure returns the brush itself, not through DWLP_MSGRESULT.
      return ReflectCtlColor(wParam, lParam);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // Esc and the close box arrive as IDCANCEL; DialogBoxParamA returns this id to DoModal's
        // caller.
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace tachyra::ui_win32
