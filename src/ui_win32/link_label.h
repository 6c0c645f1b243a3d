// A static text control with its own text colour, weight and underline and,
// when made a link, a hand cursor and a click that opens its text through
// the shell. The parent dialog hands its WM_CTLCOLORSTATIC for the label to
// OnCtlColor (see FromWindow).
#pragma once

#include "ui_win32/win32_util.h"

namespace tachyra::ui_win32 {

class CLinkLabel {
 public:
  CLinkLabel();
  ~CLinkLabel();
  CLinkLabel(const CLinkLabel&) = delete;
  CLinkLabel& operator=(const CLinkLabel&) = delete;

  // Binds the label to its control (data exchange); once.
  void Attach(HWND control);
  HWND Window() const { return window_; }

  CLinkLabel& SetLabelColor(COLORREF color);
  CLinkLabel& SetBold(bool bold);
  CLinkLabel& SetUnderline(bool underline);
  // Adds or removes SS_NOTIFY: without it the mouse passes through.
  CLinkLabel& SetLink(bool link);
  CLinkLabel& SetLinkCursor(HCURSOR cursor);

  // The parent's WM_CTLCOLORSTATIC for this control: font, colour and a
  // transparent background, and the brush that paints the background.
  HBRUSH OnCtlColor(HDC dc);

  // The label bound to `control`, or null.
  static CLinkLabel* FromWindow(HWND control);

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR data);
  void RebuildFont();
  void Redraw();
  void OpenText();

  COLORREF m_textColor;
  HBRUSH m_backBrush;
  LOGFONTA m_logFont{};
  HFONT m_font = nullptr;
  HCURSOR m_linkCursor = nullptr;
  HWND window_ = nullptr;
};

// For a dialog procedure: the answer to WM_CTLCOLORSTATIC when the control
// is a link label, else nullptr (default handling).
INT_PTR ReflectCtlColor(WPARAM wParam, LPARAM lParam);

}  // namespace tachyra::ui_win32
