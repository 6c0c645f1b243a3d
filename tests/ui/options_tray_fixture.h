// Shared pieces of the editor and tray widget tests: an emulated drive bay
// with a settings store that records every write, and a helper that answers
// modal message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/registry_memory.h"
#include "settings/settings_registry.h"

namespace tachyra::ui::test {

// One RegSetValueExA call: the key's path below HKEY_LOCAL_MACHINE, the
// value's name, its data (texts as text, DWORDs in decimal) and how many
// drive requests the bay had received by then.
struct RegistryWrite {
  std::string key;
  std::string name;
  std::string data;
  std::size_t requestsBefore = 0;
};

// The in-memory store, keeping the writes in the order they were made.
class RecordingRegistry : public platform::MemoryRegistry {
 public:
  platform::LSTATUS RegCreateKeyExA(platform::HKEY key, std::string_view subKey,
                                    std::uint32_t options, platform::REGSAM samDesired,
                                    platform::HKEY& result,
                                    std::uint32_t* disposition = nullptr) override {
    const platform::LSTATUS status =
        MemoryRegistry::RegCreateKeyExA(key, subKey, options, samDesired, result, disposition);
    if (status == platform::ERROR_SUCCESS) {
      const std::string parent = PathOf(key);
      paths_[result] = parent.empty() ? std::string(subKey) : parent + "\\" + std::string(subKey);
    }
    return status;
  }

  platform::LSTATUS RegSetValueExA(platform::HKEY key, std::string_view valueName,
                                   std::uint32_t type,
                                   std::span<const std::uint8_t> data) override {
    std::string text;
    if (type == platform::REG_DWORD && data.size() == 4) {
      text = std::to_string(std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                            std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
    } else {
      text.assign(data.begin(), data.end());
    }
    writes.push_back({PathOf(key), std::string(valueName), text,
                      platform != nullptr ? platform->Requests().size() : 0});
    return MemoryRegistry::RegSetValueExA(key, valueName, type, data);
  }

  // Stores a text below Software\Tachyra as an earlier run would have,
  // without recording it.
  void Store(const std::string& subKey, std::string_view name, std::string_view text) {
    platform::HKEY key = platform::NULL_HKEY;
    const std::string path = subKey.empty() ? "Software\\Tachyra" : "Software\\Tachyra\\" + subKey;
    MemoryRegistry::RegCreateKeyExA(platform::HKEY_LOCAL_MACHINE, path, 0, platform::KEY_ALL_ACCESS,
                                    key);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    MemoryRegistry::RegSetValueExA(key, name, platform::REG_SZ, bytes);
    MemoryRegistry::RegCloseKey(key);
  }

  std::vector<RegistryWrite> writes;
  const platform::emulated::EmulatedPlatform* platform = nullptr;

 private:
  std::string PathOf(platform::HKEY key) const {
    const auto it = paths_.find(key);
    return it == paths_.end() ? std::string() : it->second;
  }
  std::map<platform::HKEY, std::string> paths_;
};

// An emulated bay from scenario text, its transport up unless the test
// leaves that to the main window's start-up.
struct Bay {
  explicit Bay(std::string_view scenarioJson, bool transportUp = true) {
    auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(
        platform::emulated::ParseScenario(scenarioJson, "test scenario"));
    auto store = std::make_unique<RecordingRegistry>();
    platform = emulated.get();
    registry = store.get();
    registry->platform = platform;
    context = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
    if (transportUp) context->transport().InitScsi();
  }

  commands::DriveCommands& commands() { return context->commands(); }
  settings::SettingsRegistry& settings() { return context->settings(); }

  // The read speeds (KB/s) of every SET CD SPEED sent so far, in order.
  std::vector<int> SpeedRequests() const {
    std::vector<int> speeds;
    for (const auto& request : platform->Requests()) {
      if (!request.cdb.empty() && request.cdb[0] == 0xBB && request.cdb.size() >= 4) {
        speeds.push_back(request.cdb[2] << 8 | request.cdb[3]);
      }
    }
    return speeds;
  }

  platform::emulated::EmulatedPlatform* platform = nullptr;
  RecordingRegistry* registry = nullptr;
  std::unique_ptr<app::AppContext> context;
};

// Answers every modal message box that opens while it lives: records its
// text and icon and presses its default (or escape) button.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  struct Seen {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
  };
  std::vector<Seen> seen;
  // Called when a box is seen, before it is answered.
  std::function<void(const Seen&)> onSeen;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    Seen s{box->text(), box->windowTitle(), box->icon()};
    seen.push_back(s);
    if (onSeen) onSeen(s);
    if (QAbstractButton* button = box->defaultButton()) {
      button->click();
    } else if (QAbstractButton* escape = box->escapeButton()) {
      escape->click();
    } else {
      box->done(0);
    }
  }
  QTimer timer_;
};

}  // namespace tachyra::ui::test
