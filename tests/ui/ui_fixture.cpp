#include "ui_fixture.h"

#include <QAbstractButton>
#include <QPushButton>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tachyra::ui::test {

namespace {
std::string TachyraKey(const std::string& subKey) {
  return subKey.empty() ? std::string("Software\\Tachyra") : "Software\\Tachyra\\" + subKey;
}
}  // namespace

void CountingRegistry::Store(const std::string& subKey, std::string_view name,
                             std::string_view text) {
  platform::HKEY key = platform::NULL_HKEY;
  ASSERT_EQ(MemoryRegistry::RegCreateKeyExA(platform::HKEY_LOCAL_MACHINE, TachyraKey(subKey), 0,
                                            platform::KEY_ALL_ACCESS, key),
            platform::ERROR_SUCCESS);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  MemoryRegistry::RegSetValueExA(key, name, platform::REG_SZ, bytes);
  MemoryRegistry::RegCloseKey(key);
}

void CountingRegistry::StoreDword(const std::string& subKey, std::string_view name,
                                  std::uint32_t value) {
  platform::HKEY key = platform::NULL_HKEY;
  ASSERT_EQ(MemoryRegistry::RegCreateKeyExA(platform::HKEY_LOCAL_MACHINE, TachyraKey(subKey), 0,
                                            platform::KEY_ALL_ACCESS, key),
            platform::ERROR_SUCCESS);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  MemoryRegistry::RegSetValueExA(key, name, platform::REG_DWORD, bytes);
  MemoryRegistry::RegCloseKey(key);
}

std::optional<std::string> CountingRegistry::Text(const std::string& subKey,
                                                  std::string_view name) {
  platform::KeyPath path{"HKEY_LOCAL_MACHINE", "Software", "Tachyra"};
  if (!subKey.empty()) path.push_back(subKey);
  const platform::RegistryValue* value = document().FindValue(path, name);
  if (value == nullptr || value->type != platform::REG_SZ) return std::nullopt;
  return std::string(value->data.begin(), value->data.end());
}

std::optional<std::uint32_t> CountingRegistry::Dword(const std::string& subKey,
                                                     std::string_view name) {
  platform::KeyPath path{"HKEY_LOCAL_MACHINE", "Software", "Tachyra"};
  if (!subKey.empty()) path.push_back(subKey);
  const platform::RegistryValue* value = document().FindValue(path, name);
  if (value == nullptr || value->type != platform::REG_DWORD || value->data.size() != 4) {
    return std::nullopt;
  }
  return std::uint32_t{value->data[0]} | std::uint32_t{value->data[1]} << 8 |
         std::uint32_t{value->data[2]} << 16 | std::uint32_t{value->data[3]} << 24;
}

Bay::Bay(std::string_view scenarioJson) {
  auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(
      platform::emulated::ParseScenario(scenarioJson, "test scenario"));
  auto store = std::make_unique<CountingRegistry>();
  platform = emulated.get();
  registry = store.get();
  context = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
}

std::vector<int> Bay::SpeedRequests() const {
  std::vector<int> speeds;
  for (const auto& request : platform->Requests()) {
    if (request.cdb.size() >= 4 && request.cdb[0] == 0xBB) {
      speeds.push_back(request.cdb[2] << 8 | request.cdb[3]);
    }
  }
  return speeds;
}

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> answer) : answer_(std::move(answer)) {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton button)
    : ModalAnswerer([button](QWidget* modal) {
        Press(modal, button);
        return true;
      }) {}

void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible() || modal == last_) {
    return;
  }
  last_ = modal;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    boxes.push_back(Box{box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                        box->standardButtons()});
  }
  if (answer_ && answer_(modal)) {
    return;
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    if (QAbstractButton* button = box->defaultButton()) {
      button->click();
      return;
    }
    box->done(0);
  }
}

void Press(QWidget* modal, QMessageBox::StandardButton button) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  ASSERT_NE(box, nullptr);
  QAbstractButton* pressed = box->button(button);
  ASSERT_NE(pressed, nullptr);
  pressed->click();
}

}  // namespace tachyra::ui::test
