// Pieces the desktop-app tests share: an emulated drive bay over a settings
// store that counts what is read and written, and (modal_answerer.h) a helper
// that answers the modal windows a test opens.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QUrl>
#include <QMessageBox>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "modal_answerer.h"
#include "../settings/recording_registry.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/registry_memory.h"

// GoogleTest prints Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tachyra::ui::test {

// The in-memory store, counting the keys opened for reading and recording
// every value written.
using CountingRegistry = testing::RecordingRegistry;

// An emulated bay from scenario text with a fresh settings store. The
// transport is not up yet: the main window's start-up brings it up.
struct Bay {
  explicit Bay(std::string_view scenarioJson);

  platform::emulated::EmulatedPlatform* platform = nullptr;
  CountingRegistry* registry = nullptr;
  std::unique_ptr<app::AppContext> context;

  // Read speeds (KB/s) of the SET CD SPEED commands received, in order.
  std::vector<int> SpeedRequests() const;
};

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
