// Pieces the desktop-app tests share: an emulated drive bay over a settings
// store that counts what is read and written, and a helper that answers the
// modal windows a test opens.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QUrl>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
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
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/registry_memory.h"

// GoogleTest prints Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tachyra::ui::test {

// The in-memory store, counting the keys opened for reading and keeping
// every value written, in order ("key\\name=data").
class CountingRegistry : public platform::MemoryRegistry {
 public:
  platform::LSTATUS RegOpenKeyExA(platform::HKEY key, std::string_view subKey,
                                  std::uint32_t options, platform::REGSAM samDesired,
                                  platform::HKEY& result) override {
    ++opens;
    return MemoryRegistry::RegOpenKeyExA(key, subKey, options, samDesired, result);
  }
  platform::LSTATUS RegSetValueExA(platform::HKEY key, std::string_view valueName,
                                   std::uint32_t type,
                                   std::span<const std::uint8_t> data) override {
    writes.push_back(std::string(valueName));
    return MemoryRegistry::RegSetValueExA(key, valueName, type, data);
  }

  // Stores a value below HKEY_LOCAL_MACHINE\Software\Tachyra (`subKey` empty
  // for that key itself), as an earlier run would have left it.
  void Store(const std::string& subKey, std::string_view name, std::string_view text);
  void StoreDword(const std::string& subKey, std::string_view name, std::uint32_t value);
  // A text or DWORD value as stored, or nullopt.
  std::optional<std::string> Text(const std::string& subKey, std::string_view name);
  std::optional<std::uint32_t> Dword(const std::string& subKey, std::string_view name);

  int opens = 0;
  std::vector<std::string> writes;  // value names, in order
};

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

// Answers modal windows while it lives: each new visible modal window is
// handed to `answer`, which must close it. Message boxes not answered
// otherwise are recorded and get their default button.
class ModalAnswerer {
 public:
  struct Box {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
  };

  // `answer` gets each modal window; return false to leave it to the
  // default handling (message boxes: the default button).
  explicit ModalAnswerer(std::function<bool(QWidget*)> answer = {});
  // Presses `button` in every message box.
  explicit ModalAnswerer(QMessageBox::StandardButton button);

  std::vector<Box> boxes;

 private:
  void Poll();

  std::function<bool(QWidget*)> answer_;
  QPointer<QWidget> last_;
  QTimer timer_;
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

// Presses a standard button of a message box.
void Press(QWidget* modal, QMessageBox::StandardButton button);

}  // namespace tachyra::ui::test
