// The notification-area icon of the main window and its menu: "Launch
// Tachyra" (the default item, drawn bold), a separator and "Exit".
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace tachyra::ui {

class CTrayIcon : public QObject {
  Q_OBJECT

 public:
  // `window` is the main window the icon brings back; it must outlive the
  // icon. Nothing is shown until AddTrayIcon.
  CTrayIcon(QWidget& window, const QIcon& icon, QObject* parent = nullptr);
  ~CTrayIcon() override;

  // Shows the icon with the tip "Tachyra". Where no tray host runs yet, Qt
  // keeps the icon and shows it as soon as one appears.
  void AddTrayIcon();
  // Takes the icon away (Exit).
  void RemoveTrayIcon();
  bool IsShown() const;

  // Whether a hidden main window can be brought back: true while the desktop
  // offers a notification area. Where it does not, closing the main window
  // must end the program instead of hiding it.
  bool IsTrayAvailable() const;
  // Replaces the check above (QSystemTrayIcon::isSystemTrayAvailable), for
  // hosts where it cannot be asked meaningfully (tests on a virtual screen).
  void SetAvailabilityProbe(std::function<bool()> probe);

  // The icon's mouse events: double-click brings the window back, the right
  // button opens the menu with its right edge at the cursor.
  void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);
  // "Launch Tachyra": shows the main window in front and activates it.
  void OnTrayLaunch();
  // Opens the menu with its right edge at `cursor` (global coordinates).
  void ShowMenu(const QPoint& cursor);

  QMenu& Menu() { return *menu_; }
  QAction& LaunchAction() { return *launch_; }
  QAction& ExitAction() { return *exit_; }
  QSystemTrayIcon& SystemTrayIcon() { return *icon_; }

 signals:
  // "Exit" was chosen. Dialogs that were open over the main window have been
  // closed (an editor's running Detect has stopped) before this is emitted;
  // the main window then saves, removes the icon and ends the program.
  void exitRequested();

 private:
  void OnExitChosen();

  QWidget& window_;
  std::unique_ptr<QMenu> menu_;
  QAction* launch_ = nullptr;
  QAction* exit_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  std::function<bool()> probe_;
};

}  // namespace tachyra::ui
