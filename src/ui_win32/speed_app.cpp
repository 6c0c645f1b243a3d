// The shared headers come before <windows.h>, whose macros would otherwise
// replace names they declare.
#include "app/app_context.h"
#include "ui_win32/speed_dlg.h"

#include "ui_win32/speed_app.h"

#include <commctrl.h>

#include <cstdio>

namespace tachyra::ui_win32 {

namespace {

// Held for the life of the first instance. The window search alone lets two
// starts at the same moment both run: the one that does not get the mutex
// waits for the other's window instead.
constexpr char kInstanceMutex[] = "Local\\Tachyra.SingleInstance";
constexpr DWORD kWindowWaitMs = 10000;
constexpr DWORD kWindowPollMs = 50;

class InstanceMutex {
 public:
  InstanceMutex() : handle_(CreateMutexA(nullptr, FALSE, kInstanceMutex)) {
    taken_ = handle_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  }
  ~InstanceMutex() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  // Another instance holds it.
  bool taken() const { return taken_; }

 private:
  HANDLE handle_;
  bool taken_ = false;
};

}  // namespace

bool BringRunningInstanceForward() {
  HWND window = FindWindowA(nullptr, "Tachyra");
  if (window == nullptr) return false;
  ShowWindow(window, SW_SHOWDEFAULT);
  BringWindowToTop(window);
  // What the running one asks right now (the editor over its window, a
  // message) comes first.
  HWND front = GetLastActivePopup(window);
  if (front != nullptr && front != window) BringWindowToTop(front);
  SetForegroundWindow(front != nullptr ? front : window);
  return true;
}

CSpeedApp::CSpeedApp(ContextFactory makeContext) : makeContext_(std::move(makeContext)) {}

int CSpeedApp::InitInstance() {
  const InstanceMutex instance;
  if (BringRunningInstanceForward()) return 0;
  if (instance.taken()) {
    // The other one is starting: its window appears once it is created.
    for (DWORD waited = 0; waited < kWindowWaitMs; waited += kWindowPollMs) {
      Sleep(kWindowPollMs);
      if (BringRunningInstanceForward()) return 0;
    }
    return 0;
  }

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS |
                                                     ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  std::unique_ptr<app::AppContext> context;
  try {
    context = makeContext_();
  } catch (const app::SetupError& error) {
    ShowWarning(nullptr, error.what());
    return 1;
  }
  if (!context->settingsProblem().empty()) {
    // The store keeps the settings untouched and works with the defaults;
    // say why where someone can see it, as the settings stay silent
    // otherwise.
    std::fprintf(stderr, "%s\n", context->settingsProblem().c_str());
    OutputDebugStringA(context->settingsProblem().c_str());
  }

  const HelpKeyHook help;
  CSpeedDlg window(*context);
  return window.DoModal() == CSpeedDlg::kStartupFailed ? 1 : 0;
}

}  // namespace tachyra::ui_win32
