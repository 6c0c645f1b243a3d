#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QWidget>

namespace tachyra::ui {

CTrayIcon::CTrayIcon(QWidget& window, const QIcon& icon, QObject* parent)
    : QObject(parent), window_(window), menu_(std::make_unique<QMenu>()) {
  launch_ = menu_->addAction(QStringLiteral("Launch Tachyra"));
  menu_->addSeparator();
  exit_ = menu_->addAction(QStringLiteral("Exit"));
  // The default item is drawn bold, as the shell draws a menu's default.
  menu_->setDefaultAction(launch_);

  icon_ = new QSystemTrayIcon(icon, this);
  icon_->setToolTip(QStringLiteral("Tachyra"));
  // No context menu is attached: the menu is opened on the right button's
  // press by OnTrayNotify, right-aligned to the cursor.
  connect(icon_, &QSystemTrayIcon::activated, this, &CTrayIcon::OnTrayNotify);
  connect(launch_, &QAction::triggered, this, &CTrayIcon::OnTrayLaunch);
  connect(exit_, &QAction::triggered, this, &CTrayIcon::OnExitChosen);
}

CTrayIcon::~CTrayIcon() = default;

void CTrayIcon::AddTrayIcon() { icon_->show(); }

void CTrayIcon::RemoveTrayIcon() {
  menu_->hide();
  icon_->hide();
}

bool CTrayIcon::IsShown() const { return icon_->isVisible(); }

bool CTrayIcon::IsTrayAvailable() const {
  return probe_ ? probe_() : QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::SetAvailabilityProbe(std::function<bool()> probe) { probe_ = std::move(probe); }

void CTrayIcon::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      OnTrayLaunch();
      break;
    case QSystemTrayIcon::Context:
      ShowMenu(QCursor::pos());
      break;
    default:
      // Single clicks and the middle button do nothing.
      break;
  }
}

void CTrayIcon::OnTrayLaunch() {
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

void CTrayIcon::ShowMenu(const QPoint& cursor) {
  menu_->ensurePolished();
  const int width = menu_->sizeHint().width();
  menu_->popup(QPoint(cursor.x() - width, cursor.y()));
}

void CTrayIcon::OnExitChosen() {
  // Exit may be chosen while an editor or a message box runs over the main
  // window. Close them first (the editor stops a running Detect, so no drive
  // command runs beside the ones Exit sends); each one's modal run unwinds
  // when control returns to it. A dialog that refuses to close would
  // otherwise keep this loop going: it is bounded.
  for (int i = 0; i < 16; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == &window_) {
      break;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->hide();
    }
  }
  emit exitRequested();
}

}  // namespace tachyra::ui
