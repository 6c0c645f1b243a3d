/*
 * Runs the speed-list editor and its Detect probe as two nested modal dialogs. The editor keeps
 * its object in DWLP_USER and forwards button clicks to handlers that call app::SpeedListEditor
 * and show the view it returns in the list box. Detect shows a placeholder list and then opens the
 * progress dialog, whose WM_INITDIALOG starts the worker thread. The worker posts progress and
 * done messages to that window; once its modal run ends, OnDetect waits for the thread and hands
 * the result to the editor. StopDetect is where the worker is waited for and its handle closed.
 */
#include "ui_win32/options_dlg.h"

#include <commctrl.h>

#include "app/factor_input.h"
#include "app/speed_list_editor.h"
#include "resource.h"

namespace tachyra::ui_win32 {

namespace {

// Posted by the Detect worker to the progress window.
constexpr UINT kDetectProgressMessage = WM_APP + 1;  // wParam factor, lParam factors left
constexpr UINT kDetectDoneMessage = WM_APP + 2;
// lParam of kDetectProgressMessage carries the total too.
constexpr int kTotalShift = 16;

}  // namespace

COptionsDlg::COptionsDlg(commands::DriveCommands& commands, settings::SettingsRegistry& settings)
    : commands_(commands), settings_(settings) {}

COptionsDlg::~COptionsDlg() { StopDetect(); }

INT_PTR COptionsDlg::DoModal(HWND owner) {
  const INT_PTR result = DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_OPTIONS), owner,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
  // Cleared after the run so that a later Cancel does not end a destroyed window.
  dialog_ = nullptr;
  return result;
}

INT_PTR CALLBACK COptionsDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
  // The object pointer arrives only with WM_INITDIALOG; messages sent before it find DWLP_USER
  // empty and get default handling.
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<COptionsDlg*>(lParam);
    self->dialog_ = dialog;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<COptionsDlg*>(GetWindowLongPtrA(dialog, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(message, wParam, lParam);
}

BOOL COptionsDlg::OnInitDialog() {
  if (HMENU menu = GetSystemMenu(dialog_, FALSE)) {
    RemoveMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    RemoveMenu(menu, SC_SIZE, MF_BYCOMMAND);
  }
  // UDM_SETRANGE takes the maximum in the low word and the minimum in the high word, hence the
  // upper bound comes first.
  SendDlgItemMessageA(dialog_, IDC_FACTOR_SPIN, UDM_SETRANGE, 0,
                      MAKELPARAM(app::kFactorUpper, app::kFactorLower));
  // The factor edit always starts at 1, whatever the caller left in m_factor.
  m_factor = 1;
  CheckDlgButton(dialog_, IDC_RESTORE, m_restoreAtStartup ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemInt(dialog_, IDC_FACTOR, static_cast<UINT>(m_factor), TRUE);
  // The editor is built for m_drive, so the caller must set m_drive before DoModal.
  editor_ = std::make_unique<app::SpeedListEditor>(commands_, settings_, m_drive);
  ShowView(editor_->LoadWorkingList());
  // The focus goes to the first tab stop, "Cancel".
  return TRUE;
}

INT_PTR COptionsDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_DETECT:
      OnDetect();
      return TRUE;
    case IDC_ADD:
      OnAdd();
      return TRUE;
    case IDC_REMOVE:
      OnRemove();
      return TRUE;
    case IDC_RESTORE:
      OnRestoreClicked();
      return TRUE;
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      Cancel();
      return TRUE;
    default:
      return FALSE;
  }
}

bool COptionsDlg::ReadFactor() {
  const app::FactorInput input = app::ReadFactor(WindowText(GetDlgItem(dialog_, IDC_FACTOR)));
  if (!input.factor) {
    ShowWarning(dialog_, input.message);
    HWND edit = GetDlgItem(dialog_, IDC_FACTOR);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return false;
  }
  m_factor = *input.factor;
  return true;
}

void COptionsDlg::ShowView(const app::SpeedListView& view) {
  HWND list = GetDlgItem(dialog_, IDC_SPEED_LIST);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : view.lines) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(view.selection), 0);
}

int COptionsDlg::SelectedLine() const {
  // LB_GETCURSEL yields LB_ERR (-1) when no line is selected; the editor's OnRemove receives that
  // value as it is.
  return static_cast<int>(SendDlgItemMessageA(dialog_, IDC_SPEED_LIST, LB_GETCURSEL, 0, 0));
}

void COptionsDlg::OnAdd() {
  if (!ReadFactor()) return;
  app::SpeedListView view;
  switch (editor_->OnAdd(m_factor, view)) {
    case app::AddResult::Added:
      ShowView(view);
      break;
    case app::AddResult::DuplicateFactor:
      // Already listed: nothing changes and nothing is said.
      break;
    case app::AddResult::ListFull:
      ShowWarning(dialog_, app::ListFullMessage());
      break;
  }
}

void COptionsDlg::OnRemove() {
  app::SpeedListView view;
  if (editor_->OnRemove(SelectedLine(), view)) {
    ShowView(view);
  }
}

void COptionsDlg::OnRestoreClicked() {
  // Any state but unchecked counts as checked.
  m_restoreAtStartup = IsDlgButtonChecked(dialog_, IDC_RESTORE) != BST_UNCHECKED;
}

void COptionsDlg::OnOK() {
  // The list is stored before the edit is checked: a refused edit still
  // leaves the list written, and the editor open.
  editor_->SaveWorkingList();
  if (!ReadFactor()) return;
  EndDialog(dialog_, IDOK);
}

void COptionsDlg::Cancel() {
  StopDetect();
  if (dialog_ != nullptr) EndDialog(dialog_, IDCANCEL);
}

// ---- Detect ------------------------------------------------------------------

void COptionsDlg::OnDetect() {
  // A Detect that is already running is not started again.
  if (detectThread_ != nullptr) return;
  // The list starts over with "maximum" alone while the drive is probed.
  app::SpeedListView probing;
  probing.lines.push_back(app::SpeedLineText(commands::kMaximumSpeed));
  ShowView(probing);
  // The progress window starts the worker and ends when the worker has.
  detectResult_ = {};
  DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_DETECT_PROGRESS), dialog_, ProgressProc,
                  reinterpret_cast<LPARAM>(this));
  // progress_ is cleared first, so StopDetect does not end the progress window that has just
  // closed. StopDetect then waits for the worker and closes its handle, so detectResult_ is
  // complete when it is read below.
  progress_ = nullptr;
  StopDetect();
  editor_->AdoptDetectResult(detectResult_);
  ShowView(detectResult_.view);
}

DWORD WINAPI COptionsDlg::DetectThread(LPVOID parameter) {
  auto* self = static_cast<COptionsDlg*>(parameter);
  // The handle is copied once, so every post goes to the progress window that started this worker.
  HWND progress = self->progress_;
  // Example of the packing: 8 factors with 5 left give lParam 5 | (8 << 16); the progress handler
  // takes 5 from the low 16 bits and 8 from the rest.
  auto report = [progress](const app::DetectProgress& p) {
    PostMessageA(progress, kDetectProgressMessage, static_cast<WPARAM>(p.factor),
                 static_cast<LPARAM>(p.factorsLeft) |
                     (static_cast<LPARAM>(p.factorsTotal) << kTotalShift));
  };
  // detectResult_ is written on this thread and read on the UI thread only after the wait in
  // StopDetect.
  self->detectResult_ = app::Detect(self->commands_, self->m_drive, report,
                                    self->detectStop_.get_token());
  PostMessageA(progress, kDetectDoneMessage, 0, 0);
  return 0;
}

INT_PTR CALLBACK COptionsDlg::ProgressProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  }
  auto* self = reinterpret_cast<COptionsDlg*>(GetWindowLongPtrA(dialog, DWLP_USER));
  return self == nullptr ? FALSE : self->OnProgressMessage(dialog, message, wParam, lParam);
}

INT_PTR COptionsDlg::OnProgressMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      progress_ = dialog;
      SetDlgItemTextA(dialog, IDC_DETECT_TEXT, app::kDetectStartLabel);
      // The range is 0 to 1 until the first progress message brings the real total.
      SendDlgItemMessageA(dialog, IDC_DETECT_BAR, PBM_SETRANGE32, 0, 1);
      // A fresh stop source, so that a stop requested during an earlier Detect does not end this
      // one at once.
      detectStop_ = std::stop_source();
      // The worker owns the drive until it ends: the editor is disabled
      // under this window, and the main window under the editor.
      detectThread_ = CreateThread(nullptr, 0, DetectThread, this, 0, nullptr);
      // When no thread can be made, the probe runs here with no progress and no Cancel, and the
      // window ends as soon as the probe has finished.
      if (detectThread_ == nullptr) {
        detectResult_ = app::Detect(commands_, m_drive);
        EndDialog(dialog, IDOK);
      }
      return TRUE;
    }
    case kDetectProgressMessage: {
      // Progress still queued after Cancel is dropped, so the label and the bar stay as they were.
      if (detectStop_.stop_requested()) return TRUE;
      app::DetectProgress p;
      p.factor = static_cast<int>(wParam);
      p.factorsLeft = static_cast<int>(lParam & ((1 << kTotalShift) - 1));
      p.factorsTotal = static_cast<int>(lParam >> kTotalShift);
      SetDlgItemTextA(dialog, IDC_DETECT_TEXT, app::DetectProgressLabel(p).c_str());
      SendDlgItemMessageA(dialog, IDC_DETECT_BAR, PBM_SETRANGE32, 0, p.factorsTotal);
      // With 8 factors in total and 5 left, the bar is set to 8 - 5 - 1 = 2 within its range of 0
      // to 8.
      SendDlgItemMessageA(dialog, IDC_DETECT_BAR, PBM_SETPOS,
                          static_cast<WPARAM>(p.factorsTotal - p.factorsLeft - 1), 0);
      return TRUE;
    }
    case kDetectDoneMessage:
      EndDialog(dialog, IDOK);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        // Stops before the next factor; the worker still selects and sets
        // the drive back, and its end closes this window.
        detectStop_.request_stop();
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void COptionsDlg::StopDetect() {
  if (detectThread_ != nullptr) {
    detectStop_.request_stop();
    WaitForSingleObject(detectThread_, INFINITE);
    CloseHandle(detectThread_);
    detectThread_ = nullptr;
  }
  // Ends the progress window if it is still open, which makes the modal run in OnDetect return.
  if (progress_ != nullptr) EndDialog(progress_, IDCANCEL);
}

}  // namespace tachyra::ui_win32
