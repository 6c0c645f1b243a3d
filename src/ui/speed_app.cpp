#include "ui/speed_app.h"

#include <QApplication>
#include <QMessageBox>

#include "app/app_context.h"
#include "ui/help_document.h"
#include "ui/resources.h"
#include "ui/single_instance.h"
#include "ui/speed_dlg.h"

namespace tachyra::ui {

CSpeedApp::CSpeedApp(ContextFactory makeContext, QString instanceFolder)
    : makeContext_(std::move(makeContext)), instanceFolder_(std::move(instanceFolder)) {}

int CSpeedApp::InitInstance() {
  SingleInstance instance(instanceFolder_);
  if (instance.Claim() == SingleInstance::Role::Secondary) {
    return 0;
  }

  // Hiding the main window is not the end: only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(LoadProgramIcon());

  std::unique_ptr<app::AppContext> context;
  try {
    context = makeContext_();
  } catch (const app::SetupError& error) {
    QMessageBox::warning(nullptr, ApplicationName(), QString::fromStdString(error.what()));
    return 1;
  }
  if (!context->settingsProblem().empty()) {
    // The store keeps the file untouched and works with the defaults; say
    // why, where someone can see it, as the settings stay silent otherwise.
    qWarning("%s", context->settingsProblem().c_str());
  }

  CSpeedDlg window(*context);
  HelpKeyFilter help([&window] { window.WinHelp(); });
  qApp->installEventFilter(&help);

  QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
    // Whatever asks the user something right now comes first: the prompt or
    // a dialog over the main window.
    if (window.IsInitialised()) {
      window.OnTrayLaunch();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->raise();
      modal->activateWindow();
    }
  });

  const int result = window.DoModal();
  qApp->removeEventFilter(&help);
  return result == CSpeedDlg::kStartupFailed ? 1 : 0;
}

}  // namespace tachyra::ui
