// A static text with its own text colour, weight and underline which, when
// made a link, shows a link cursor and opens its text on a click: a web
// address in the browser, the contact e-mail address as a new message.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>

#include <optional>

namespace tachyra::ui {

class CLinkLabel : public QLabel {
  Q_OBJECT

 public:
  // The text colour and the font are taken from the label's surroundings
  // now, once: the window-text colour and the inherited font. The label
  // paints no background of its own, so it always sits on whatever face the
  // dialog or a group box draws beneath it.
  explicit CLinkLabel(QWidget* parent = nullptr);

  // Each setter stores its argument, redraws where it changes the look, and
  // returns the label so that calls can be chained.
  CLinkLabel& SetLabelColor(const QColor& color);
  CLinkLabel& SetBold(bool bold);
  CLinkLabel& SetUnderline(bool underline);
  // A link receives the mouse; a label that is not one lets the mouse pass
  // through to the dialog beneath, so it is never clicked and shows the
  // dialog's cursor.
  CLinkLabel& SetLink(bool link);
  CLinkLabel& SetLinkCursor(const QCursor& cursor);

  const QColor& TextColor() const { return m_textColor; }
  const QFont& LabelFont() const { return m_logFont; }
  bool IsLink() const { return m_link; }
  const std::optional<QCursor>& LinkCursor() const { return m_linkCursor; }

  // What a click opens for `text`: a mailto: link for the contact e-mail
  // address, else the text as the desktop reads an address typed by a user.
  static QUrl UrlForText(const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void RebuildFont();
  void ApplyColors();
  void ApplyCursor();
  void Redraw();

  QColor m_textColor;
  QFont m_logFont;
  std::optional<QCursor> m_linkCursor;
  bool m_link = false;
};

}  // namespace tachyra::ui
