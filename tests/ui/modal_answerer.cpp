/*
 * Answers modal windows during widget tests by polling QApplication::activeModalWidget() every 20
 * ms on a timer that lives as long as the answerer. Each poll skips the window answered last while
 * it stays open, records every message box in boxes, and hands the window to answer_. If answer_
 * is empty or returns false, a message box gets its default button, else its escape button, else
 * done(0). last_ is cleared when that window hides or a dialog finishes, so the same object shown
 * again counts as new. Press clicks one standard button of a message box.
 */
#include "modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tachyra::ui::test {

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> answer) : answer_(std::move(answer)) {
  // The timer only fires while an event loop runs, such as the one inside a modal exec(), which is
  // where the polling is needed.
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
  // A window that is no longer visible is forgotten, so that if it opens again at the same address
  // it is answered once more.
  if (last_ != nullptr && !last_->isVisible()) last_ = nullptr;
  QWidget* modal = QApplication::activeModalWidget();
  // Returns when there is no modal window, when it is hidden, or when it is the one already
  // answered, so each open window is handled once.
  if (modal == nullptr || !modal->isVisible() || modal == last_) {
    return;
  }
  last_ = modal;
  // The finished connection uses timer_ as its context object, so it is dropped if the answerer is
  // destroyed first, and being single-shot it fires at most once per answer.
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    // Closed and opened again between two polls, it is a new window.
    QObject::connect(dialog, &QDialog::finished, &timer_, [this] { last_ = nullptr; },
                     Qt::SingleShotConnection);
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    boxes.push_back(Box{box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                        box->standardButtons()});
  }
  // answer_ returning true means it has dealt with the window, so the fallback is skipped; any
  // window that is not a message box gets no fallback at all.
  if (answer_ && answer_(modal)) {
    return;
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    if (QAbstractButton* button = box->defaultButton()) {
      button->click();
    } else if (QAbstractButton* escape = box->escapeButton()) {
      escape->click();
    } else {
      // A box with neither a default nor an escape button is closed with result 0.
      box->done(0);
    }
  }
}

// A failed ASSERT here returns only from Press, not from the calling test, and leaves the box
// open.
void Press(QWidget* modal, QMessageBox::StandardButton button) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  ASSERT_NE(box, nullptr);
  QAbstractButton* pressed = box->button(button);
  ASSERT_NE(pressed, nullptr);
  pressed->click();
}

}  // namespace tachyra::ui::test
