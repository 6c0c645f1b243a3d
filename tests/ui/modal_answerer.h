// Answers the modal windows a widget test opens, from a short timer that
// finds QApplication::activeModalWidget().
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tachyra::ui::test {

// Answers modal windows while it lives: each new visible modal window is
// handed to `answer`, which must close it. Every message box is recorded;
// one not answered otherwise gets its default button, else its escape
// button, else is closed.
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
  // The window answered last while it is still open. Cleared when it closes
  // (or is destroyed), so a window shown again, or a new one that happens to
  // reuse its address, is answered too.
  QPointer<QWidget> last_;
  QTimer timer_;
};

// Presses a standard button of a message box.
void Press(QWidget* modal, QMessageBox::StandardButton button);

}  // namespace tachyra::ui::test
