/*
 * Wraps the Win32 calls the dialogs share: the module handle and executable path, a control's
 * text, warnings, the shell's open verb, and a per-thread message-filter hook. The hook turns a
 * plain F1 in any dialog or message box of the thread into OpenHelp. The executable path feeds
 * both the caption name and the help search.
 */
#include "ui_win32/win32_util.h"

#include <shellapi.h>

#include <filesystem>
#include <vector>

#include "app/help_document.h"

namespace tachyra::ui_win32 {

namespace {

std::filesystem::path ExecutablePath() {
  // Starts at MAX_PATH and doubles while the name fills the buffer, since a full buffer may hold a
  // cut name; it gives up at 32768. A 300-character path fills 260, then fits in 520.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero means the call failed: an empty path makes ApplicationName fall back to its default
    // name.
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(std::string(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

LRESULT CALLBACK HelpKeyProc(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages filtered inside a dialog box or message box loop are examined; a negative code
  // goes straight on to the next hook.
  if (code >= 0 && (code == MSGF_DIALOGBOX || code == MSGF_MESSAGEBOX)) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    const bool modified = (GetKeyState(VK_SHIFT) & 0x8000) != 0 ||
                          (GetKeyState(VK_CONTROL) & 0x8000) != 0 ||
                          (GetKeyState(VK_MENU) & 0x8000) != 0;
    // Any held Shift, Ctrl or Alt lets F1 pass untouched.
    if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && !modified) {
      OpenHelp();
      return 1;  // handled: no WM_HELP follows
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

std::string ApplicationName() {
  const std::string name = ExecutablePath().stem().string();
  return name.empty() ? std::string("tachyra") : name;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  // The copy can come out shorter than the length reported first, so the string keeps only what
  // was copied.
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

void ShowWarning(HWND owner, const std::string& text, const std::string& detail) {
  const std::string message = detail.empty() ? text : text + "\r\n\r\n" + detail;
  MessageBoxA(owner, message.c_str(), ApplicationName().c_str(), MB_ICONEXCLAMATION | MB_OK);
}

void ShellOpen(const std::string& target) {
  ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void OpenHelp() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  const auto found = app::FindHelpDocument({current, ExecutablePath().parent_path()});
  ShellOpen(found ? found->string() : std::string(app::kHelpDocumentName));
}

HelpKeyHook::HelpKeyHook()
    : hook_(SetWindowsHookExA(WH_MSGFILTER, HelpKeyProc, nullptr, GetCurrentThreadId())) {}

HelpKeyHook::~HelpKeyHook() {
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

}  // namespace tachyra::ui_win32
