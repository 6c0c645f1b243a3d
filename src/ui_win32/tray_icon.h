// The notification-area icon: id 77, callback message 1101 (WM_USER + 77),
// tip "Tachyra", and its menu (resource 131) with "Launch Tachyra" in bold
// and "Exit".
#pragma once

#include "ui_win32/win32_util.h"

#include <shellapi.h>

namespace tachyra::ui_win32 {

inline constexpr UINT kTrayIconId = 77;
inline constexpr UINT kTrayCallbackMessage = WM_USER + 77;

class CTrayIcon {
 public:
  CTrayIcon() = default;
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Fills TrayIconData for `window` and adds the icon. False when the shell
  // has no notification area to take it (yet).
  bool AddTrayIcon(HWND window);
  // Adds the icon again after the shell's notification area was (re)created
  // ("TaskbarCreated"); nothing before AddTrayIcon or after RemoveTrayIcon.
  void OnTaskbarCreated();
  void RemoveTrayIcon();
  // Whether the shell holds the icon now: a hidden window can come back.
  bool IsShown() const { return shown_; }

  // Opens the menu at `cursor` for `owner`, right-aligned; the chosen command
  // reaches `owner` as WM_COMMAND.
  static void ShowMenu(HWND owner, POINT cursor);

  // The message the shell broadcasts when its notification area starts.
  static UINT TaskbarCreatedMessage();

  // Version 1 of the record: 88 bytes with a 64-character tip on 32-bit
  // Windows.
  NOTIFYICONDATAA TrayIconData{};

 private:
  bool added_ = false;  // between AddTrayIcon and RemoveTrayIcon
  bool shown_ = false;  // the shell accepted it
};

}  // namespace tachyra::ui_win32
