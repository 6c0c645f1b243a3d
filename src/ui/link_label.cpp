#include "ui/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

#include "app/contact.h"

namespace tachyra::ui {

CLinkLabel::CLinkLabel(QWidget* parent)
    : QLabel(parent),
      m_textColor(palette().color(QPalette::WindowText)),
      m_logFont(font()) {
  // A static text lets the mouse through until it is made a link.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

CLinkLabel& CLinkLabel::SetLabelColor(const QColor& color) {
  m_textColor = color;
  ApplyColors();
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetBold(bool bold) {
  m_logFont.setWeight(bold ? QFont::Bold : QFont::Normal);
  RebuildFont();
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetUnderline(bool underline) {
  m_logFont.setUnderline(underline);
  RebuildFont();
  Redraw();
  return *this;
}

CLinkLabel& CLinkLabel::SetLink(bool link) {
  m_link = link;
  setAttribute(Qt::WA_TransparentForMouseEvents, !link);
  ApplyCursor();
  return *this;
}

CLinkLabel& CLinkLabel::SetLinkCursor(const QCursor& cursor) {
  m_linkCursor = cursor;
  ApplyCursor();
  return *this;
}

QUrl CLinkLabel::UrlForText(const QString& text) {
  // The mailto rule is shared; a bare web address becomes a URL Qt can open.
  return QUrl::fromUserInput(QString::fromStdString(app::LinkTarget(text.toStdString())));
}

void CLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Whether anything opens is the desktop's business: nothing is reported.
    QDesktopServices::openUrl(UrlForText(text()));
  }
  QLabel::mousePressEvent(event);
}

void CLinkLabel::RebuildFont() { setFont(m_logFont); }

void CLinkLabel::ApplyColors() {
  QPalette colors = palette();
  colors.setColor(QPalette::WindowText, m_textColor);
  setPalette(colors);
}

void CLinkLabel::ApplyCursor() {
  // The link cursor shows only where the mouse reaches the label.
  if (m_link && m_linkCursor) {
    setCursor(*m_linkCursor);
  } else {
    unsetCursor();
  }
}

void CLinkLabel::Redraw() {
  update();
  if (isVisible()) {
    repaint();
  }
}

}  // namespace tachyra::ui
