#include "ui_fixture.h"

#include <QAbstractButton>
#include <QPushButton>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tachyra::ui::test {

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
