// Pieces the desktop-app tests share besides the drive bay (bay.h): Qt
// strings printed as text, a catcher for the links a test opens, and
// (modal_answerer.h) a helper that answers the modal windows a test opens.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QUrl>
#include <QMessageBox>
#include <QWidget>

#include <ostream>

#include "modal_answerer.h"

// GoogleTest prints Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tachyra::ui::test {

// Receives what QDesktopServices::openUrl would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    for (const char* scheme : {"http", "https", "mailto", "file"}) {
      QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
  }
  ~UrlCatcher() override {
    for (const char* scheme : {"http", "https", "mailto", "file"}) {
      QDesktopServices::unsetUrlHandler(scheme);
    }
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

}  // namespace tachyra::ui::test
