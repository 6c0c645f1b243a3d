/*
 * Wraps a static control so that its text colour, font and background are kept by a CLinkLabel and
 * handed to the parent's WM_CTLCOLORSTATIC through ReflectCtlColor. Attach ties object and control
 * together in two ways: a window property, which the parent uses to look the label up, and a
 * subclass whose data pointer is the label itself. The destructor undoes both while the control
 * still exists. The setters change the stored state, rebuild the font where needed and repaint at
 * once.
 */
#include "ui_win32/link_label.h"

#include <commctrl.h>

#include "app/contact.h"

namespace tachyra::ui_win32 {

namespace {
constexpr char kLabelProperty[] = "Tachyra.CLinkLabel";
constexpr UINT_PTR kSubclassId = 1;
}  // namespace

CLinkLabel::CLinkLabel()
    : m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_backBrush(CreateSolidBrush(GetSysColor(COLOR_3DFACE))) {
  // The stock GUI font is copied into m_logFont, so the setters can change its weight or underline
  // and build a new font from the copy.
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof m_logFont, &m_logFont);
  m_font = CreateFontIndirectA(&m_logFont);
}

CLinkLabel::~CLinkLabel() {
  if (window_ != nullptr && IsWindow(window_)) {
    RemoveWindowSubclass(window_, SubclassProc, kSubclassId);
    RemovePropA(window_, kLabelProperty);
  }
  if (m_font != nullptr) DeleteObject(m_font);
  if (m_backBrush != nullptr) DeleteObject(m_backBrush);
}

void CLinkLabel::Attach(HWND control) {
  // A second Attach, or a null control, is ignored, so the property and the subclass are never set
  // twice.
  if (window_ != nullptr || control == nullptr) return;
  window_ = control;
  SetPropA(window_, kLabelProperty, this);
  SetWindowSubclass(window_, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  // The control measures and draws with the label's font too.
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
}

CLinkLabel* CLinkLabel::FromWindow(HWND control) {
  return control == nullptr ? nullptr
                            : static_cast<CLinkLabel*>(GetPropA(control, kLabelProperty));
}

CLinkLabel& CLinkLabel::SetLabelColor(COLORREF color) {
  m_textColor = color;
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetBold(bool bold) {
  m_logFont.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  RebuildFont();
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetUnderline(bool underline) {
  m_logFont.lfUnderline = underline ? TRUE : FALSE;
  RebuildFont();
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetLink(bool link) {
  if (window_ != nullptr) {
    LONG_PTR style = GetWindowLongPtrA(window_, GWL_STYLE);
    style = link ? (style | SS_NOTIFY) : (style & ~static_cast<LONG_PTR>(SS_NOTIFY));
    SetWindowLongPtrA(window_, GWL_STYLE, style);
  }
  return *this;
}

CLinkLabel& CLinkLabel::SetLinkCursor(HCURSOR cursor) {
  m_linkCursor = cursor;
  return *this;
}

HBRUSH CLinkLabel::OnCtlColor(HDC dc) {
  SelectObject(dc, m_font);
  SetTextColor(dc, m_textColor);
  SetBkMode(dc, TRANSPARENT);
  return m_backBrush;
}

// The new font is given to the control before the old one is deleted, so the control never holds a
// deleted handle.
void CLinkLabel::RebuildFont() {
  HFONT old = m_font;
  m_font = CreateFontIndirectA(&m_logFont);
  if (window_ != nullptr) {
    SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
  }
  if (old != nullptr) DeleteObject(old);
}

void CLinkLabel::Redraw() {
  if (window_ != nullptr) {
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
}

void CLinkLabel::OpenText() { ShellOpen(app::LinkTarget(WindowText(window_))); }

LRESULT CALLBACK CLinkLabel::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR data) {
  auto* label = reinterpret_cast<CLinkLabel*>(data);
  switch (message) {
    // Returning TRUE keeps the default handling from resetting the cursor; with no link cursor
    // set, the control's own cursor is used.
    case WM_SETCURSOR:
      if (label->m_linkCursor != nullptr) {
        SetCursor(label->m_linkCursor);
        return TRUE;
      }
      break;
    // The click opens the text and is then still passed on to the default procedure.
    case WM_LBUTTONDOWN:
      label->OpenText();
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// lParam is the static control and wParam its device context; a control with no label bound gets
// 0, which leaves the colouring to the dialog manager.
INT_PTR ReflectCtlColor(WPARAM wParam, LPARAM lParam) {
  if (CLinkLabel* label = CLinkLabel::FromWindow(reinterpret_cast<HWND>(lParam))) {
    return reinterpret_cast<INT_PTR>(label->OnCtlColor(reinterpret_cast<HDC>(wParam)));
  }
  return 0;
}

}  // namespace tachyra::ui_win32
