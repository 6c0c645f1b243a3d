/*
 * Runs the main window as a modal dialog that lasts the whole program and drives the app state
 * (state_) from its controls. OnInitDialog binds the labels and combos and starts the state. If
 * the start fails, it ends the dialog at once with startupFailed_ set; otherwise it fills the
 * drive list, adds the tray icon and loads the details and speeds. Selection changes, the options
 * editor and tray commands each call into state_, then refresh the labels or the speed combo.
 * ended_ marks the run as over: once it is set, refreshes do nothing and Exit is not repeated.
 */
#include "ui_win32/speed_dlg.h"

#include "app/app_context.h"
#include "app/exit_store.h"
#include "platform/platform.h"
#include "resource.h"
#include "ui_win32/about_dlg.h"
#include "ui_win32/options_dlg.h"

namespace tachyra::ui_win32 {

namespace {

constexpr char kWindowTitle[] = "Tachyra";
// The three value labels are dark blue, apart from their captions.
constexpr COLORREF kValueColor = RGB(0, 0, 128);

void FillCombo(HWND combo, const std::vector<std::string>& lines) {
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& line : lines) {
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

}  // namespace

CSpeedDlg::CSpeedDlg(app::AppContext& context)
    : context_(context), state_(context.commands(), context.settings()) {
  // The same icon resource is loaded at the large and the small system icon size, for WM_SETICON
  // below; both icons are destroyed in the destructor.
  m_hIcon = static_cast<HICON>(LoadImageA(Instance(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                          GetSystemMetrics(SM_CXICON),
                                          GetSystemMetrics(SM_CYICON), 0));
  m_hSmallIcon = static_cast<HICON>(
      LoadImageA(Instance(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

CSpeedDlg::~CSpeedDlg() {
  tray_.RemoveTrayIcon();
  if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
  if (m_hSmallIcon != nullptr) DestroyIcon(m_hSmallIcon);
}

INT_PTR CSpeedDlg::DoModal() {
  const INT_PTR result = DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_TACHYRA_DIALOG), nullptr,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
  dialog_ = nullptr;
  // A failed start-up is reported as kStartupFailed whatever EndDialog was given, and the program
  // turns that into exit status 1.
  return startupFailed_ ? kStartupFailed : result;
}

INT_PTR CALLBACK CSpeedDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CSpeedDlg*>(lParam);
    self->dialog_ = dialog;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CSpeedDlg*>(GetWindowLongPtrA(dialog, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(message, wParam, lParam);
}

// The labels are attached before any setter runs, since the setters only reach a control once it
// is bound.
void CSpeedDlg::DoDataExchange() {
  m_speedLabel.Attach(GetDlgItem(dialog_, IDC_SPEED_LABEL));
  m_typeLabel.Attach(GetDlgItem(dialog_, IDC_TYPE_LABEL));
  m_firmwareLabel.Attach(GetDlgItem(dialog_, IDC_FIRMWARE_LABEL));
  m_driveCombo = GetDlgItem(dialog_, IDC_DRIVE);
  m_speedCombo = GetDlgItem(dialog_, IDC_SPEED);
  UpdateData();
}

void CSpeedDlg::UpdateData() {
  SetWindowTextA(m_speedLabel.Window(), m_speedText.c_str());
  SetWindowTextA(m_firmwareLabel.Window(), m_firmwareText.c_str());
  SetWindowTextA(m_typeLabel.Window(), m_typeText.c_str());
}

BOOL CSpeedDlg::OnInitDialog() {
  DoDataExchange();

  if (HMENU menu = GetSystemMenu(dialog_, FALSE)) {
    char about[128] = {};
    // The About entry is added only when its string loads, and the separator goes with it.
    if (LoadStringA(Instance(), IDS_ABOUTBOX, about, sizeof about) > 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
    RemoveMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    RemoveMenu(menu, SC_SIZE, MF_BYCOMMAND);
  }
  SendMessageA(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  m_typeLabel.SetLabelColor(kValueColor);
  m_firmwareLabel.SetLabelColor(kValueColor);
  m_speedLabel.SetLabelColor(kValueColor);

  const app::StartResult start = state_.Start();
  for (const app::StartupMessage& message :
       app::StartupMessages(start, context_.platform().AccessProblem())) {
    ShowWarning(nullptr, message.text, message.detail);
  }
  if (start != app::StartResult::Ready) {
    // The window never shows; the program ends.
    startupFailed_ = true;
    // ended_ is set as well, so the refresh methods do nothing after the dialog has been ended.
    ended_ = true;
    EndDialog(dialog_, IDCANCEL);
    return TRUE;
  }
  std::vector<std::string> lines;
  for (const app::FoundDrive& found : state_.Drives) lines.push_back(found.line);
  FillCombo(m_driveCombo, lines);
  tray_.AddTrayIcon(dialog_);
  SendMessageA(m_driveCombo, CB_SETCURSEL, state_.DriveTable.startIndex, 0);
  state_.PromptPending = true;
  RefreshDetails();
  FillSpeedList();
  // The focus goes to the first control in tab order.
  return TRUE;
}

void CSpeedDlg::RefreshDetails() {
  if (ended_) return;
  const app::DriveDetails details = state_.RefreshDetails();
  m_firmwareText = details.firmware;
  m_typeText = details.type;
  m_speedText = details.speed;
  UpdateData();
}

void CSpeedDlg::FillSpeedList() {
  if (ended_) return;
  const app::MainSpeedListOutcome outcome = state_.FillSpeedList();
  SendMessageA(m_speedCombo, CB_RESETCONTENT, 0, 0);
  switch (outcome.kind) {
    case app::MainSpeedListOutcome::Kind::Filled:
      EnableWindow(m_speedCombo, TRUE);
      FillCombo(m_speedCombo, outcome.view.lines);
      SendMessageA(m_speedCombo, CB_SETCURSEL, static_cast<WPARAM>(outcome.view.selection), 0);
      break;
    case app::MainSpeedListOutcome::Kind::Prompt:
      EnableWindow(m_speedCombo, FALSE);
      // OK on the prompt opens the editor straight away; the FillSpeedList that OnOptions runs
      // afterwards enables the combo again if a list now exists.
      if (MessageBoxA(dialog_, outcome.promptText.c_str(), kWindowTitle,
                      MB_ICONEXCLAMATION | MB_OKCANCEL) == IDOK) {
        OnOptions();
      }
      break;
    // Empty leaves the combo cleared and its enabled state unchanged.
    case app::MainSpeedListOutcome::Kind::Empty:
      break;
  }
}

INT_PTR CSpeedDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTrayCallbackMessage) {
    OnTrayNotify(wParam, lParam);
    return TRUE;
  }
  // Handed to the tray object; returning FALSE leaves the message otherwise unhandled.
  if (message == CTrayIcon::TaskbarCreatedMessage()) {
    tray_.OnTaskbarCreated();
    return FALSE;
  }
  switch (message) {
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == IDC_DRIVE && code == CBN_SELCHANGE) {
        OnSelchangeDrive();
      } else if (id == IDC_SPEED && code == CBN_SELCHANGE) {
        OnSelchangeSpeed();
      } else if (id == IDC_OPTIONS && code == BN_CLICKED) {
        OnOptions();
      } else if (id == IDCANCEL) {
        OnCancel();
      } else if (id == ID_TRAY_EXIT && code == 0) {
        OnTrayExit();
      } else if (id == ID_TRAY_LAUNCH && code == 0) {
        OnTrayLaunch();
      } else {
        // Enter (IDOK) does nothing: the window has no default button.
        return FALSE;
      }
      return TRUE;
    }
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a system-command wParam, so they are masked off
      // before comparing.
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal(dialog_);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_CTLCOLORSTATIC:
      return ReflectCtlColor(wParam, lParam);
    default:
      return FALSE;
  }
}

void CSpeedDlg::OnSelchangeDrive() {
  const LRESULT index = SendMessageA(m_driveCombo, CB_GETCURSEL, 0, 0);
  // CB_ERR (-1) when nothing is selected, or a drive the state refuses, leaves the speeds and
  // details as they are.
  if (index < 0 || !state_.SelectDrive(static_cast<std::size_t>(index))) return;
  FillSpeedList();
  RefreshDetails();
}

void CSpeedDlg::OnSelchangeSpeed() {
  const LRESULT index = SendMessageA(m_speedCombo, CB_GETCURSEL, 0, 0);
  state_.ChooseSpeed(static_cast<int>(index));
  RefreshDetails();
}

void CSpeedDlg::OnOptions() {
  COptionsDlg options(context_.commands(), context_.settings());
  options.m_drive = state_.CurrentDrive;
  options.m_restoreAtStartup = state_.RestoreAtStartup;
  options_ = &options;
  const INT_PTR result = options.DoModal(dialog_);
  options_ = nullptr;
  // Exit can end this dialog while the editor is open, through options_->Cancel; in that case
  // nothing is applied to state_.
  if (ended_) return;  // Exit was chosen meanwhile
  state_.ApplyEditorResult(result == IDOK, options.m_restoreAtStartup);
  // The editor may have stored a new list, whatever it returned.
  FillSpeedList();
}

bool CSpeedDlg::CanHide() const {
  // A hidden window comes back only through the notification-area icon.
  return tray_.IsShown();
}

void CSpeedDlg::OnClose() {
  if (app::CloseBoxAction(CanHide()) == app::CloseAction::Exit) {
    OnTrayExit();
    return;
  }
  state_.SaveOnClose();
  OnCancel();
}

void CSpeedDlg::OnCancel() {
  const bool minimize = app::CloseButtonAction(CanHide()) == app::CloseAction::Minimize;
  ShowWindow(dialog_, minimize ? SW_MINIMIZE : SW_HIDE);
}

bool CSpeedDlg::OnPaint() {
  if (!IsIconic(dialog_)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog_, &paint);
  SendMessageA(dialog_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(dialog_, &client);
  // Centres the icon in the minimized client area; for example, a width of 40 and a 32-pixel icon
  // give x = (40 - 32 + 1) / 2 = 4.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(dialog_, &paint);
  return true;
}

void CSpeedDlg::OnTrayNotify(WPARAM id, LPARAM mouseMessage) {
  if (id != kTrayIconId) return;
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    OnTrayLaunch();
  } else if (mouseMessage == WM_RBUTTONDOWN) {
    POINT cursor{};
    GetCursorPos(&cursor);
    CTrayIcon::ShowMenu(dialog_, cursor);
  }
}

void CSpeedDlg::OnTrayLaunch() {
  ShowWindow(dialog_, SW_SHOWNORMAL);
  BringWindowToTop(dialog_);
  SetForegroundWindow(dialog_);
}

namespace {

// Holds the main window to skip and the visible dialog-class windows of this thread that
// CollectOpenDialog finds.
struct OpenDialogs {
  HWND main;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectOpenDialog(HWND window, LPARAM data) {
  auto* dialogs = reinterpret_cast<OpenDialogs*>(data);
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  // #32770 is the system class of dialog boxes and message boxes; the 16-character buffer holds
  // that name.
  if (window != dialogs->main && IsWindowVisible(window) &&
      lstrcmpA(className, "#32770") == 0) {
    dialogs->found.push_back(window);
  }
  return TRUE;
}

}  // namespace

void CSpeedDlg::CloseOpenDialogs() {
  // The editor first: it stops a running Detect, so that no drive command
  // runs beside the ones Exit sends.
  if (options_ != nullptr) options_->Cancel();
  // Then whatever else asks something (the prompt, the about box, a
  // message): each one's modal run unwinds when control returns to it.
  for (int round = 0; round < 16; ++round) {
    // Each round looks again, because cancelling one box can leave another open beneath it; the
    // 16-round limit keeps a box that keeps reappearing from stopping Exit.
    OpenDialogs dialogs{dialog_, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectOpenDialog,
                      reinterpret_cast<LPARAM>(&dialogs));
    if (dialogs.found.empty()) break;
    for (HWND window : dialogs.found) {
      // The Cancel click is sent, not posted, so each box acts on it before the next one is
      // handled.
      SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      // A box that ignores Cancel is hidden, so that the next round moves on.
      if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
    }
  }
}

void CSpeedDlg::OnTrayExit() {
  // A second call returns at once.
  if (ended_) return;
  CloseOpenDialogs();
  app::StoreOnExit(context_, state_);
  tray_.RemoveTrayIcon();
  // ended_ is set before EndDialog, so the nested modal runs that unwind afterwards, such as the
  // one in OnOptions, see it and return.
  ended_ = true;
  EndDialog(dialog_, IDCANCEL);
}

}  // namespace tachyra::ui_win32
