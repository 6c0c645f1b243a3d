/*
 * Keeps one notification-area icon in step with the shell. AddTrayIcon fills the record once and
 * adds it, OnTaskbarCreated adds the same record again after the shell restarts, and
 * RemoveTrayIcon deletes it, also on destruction. added_ says the record is filled, and shown_
 * says whether the last add succeeded.
 */
#include "ui_win32/tray_icon.h"

#include <cstring>

#include "resource.h"

namespace tachyra::ui_win32 {

CTrayIcon::~CTrayIcon() { RemoveTrayIcon(); }

bool CTrayIcon::AddTrayIcon(HWND window) {
  std::memset(&TrayIconData, 0, sizeof TrayIconData);
  // Declares the version-1 layout, so the shell reads only the first fields, short tip included.
  TrayIconData.cbSize = NOTIFYICONDATAA_V1_SIZE;
  TrayIconData.hWnd = window;
  TrayIconData.uID = kTrayIconId;
  TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  TrayIconData.uCallbackMessage = kTrayCallbackMessage;
  TrayIconData.hIcon = LoadIconA(Instance(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  std::strcpy(TrayIconData.szTip, "Tachyra");
  // Set before the add is tried, so an icon the shell refused now can still be added later through
  // OnTaskbarCreated.
  added_ = true;
  shown_ = Shell_NotifyIconA(NIM_ADD, &TrayIconData) != FALSE;
  return shown_;
}

void CTrayIcon::OnTaskbarCreated() {
  if (added_) {
    shown_ = Shell_NotifyIconA(NIM_ADD, &TrayIconData) != FALSE;
  }
}

void CTrayIcon::RemoveTrayIcon() {
  if (!added_) return;
  Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
  added_ = false;
  shown_ = false;
}

void CTrayIcon::ShowMenu(HWND owner, POINT cursor) {
  HMENU menu = LoadMenuA(Instance(), MAKEINTRESOURCEA(IDR_TRAYMENU));
  if (menu == nullptr) return;
  HMENU popup = GetSubMenu(menu, 0);
  SetMenuDefaultItem(popup, 0, TRUE);
  // Without being the foreground window the owner would never see the menu
  // lose its focus: a click elsewhere would leave it open.
  SetForegroundWindow(owner);
  TrackPopupMenu(popup, TPM_RIGHTALIGN, cursor.x, cursor.y, 0, owner, nullptr);
  PostMessageA(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

UINT CTrayIcon::TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageA("TaskbarCreated");
  return message;
}

}  // namespace tachyra::ui_win32
