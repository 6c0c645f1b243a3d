// tachyra: the desktop app. It takes no arguments of its own; TACHYRA_EMULATE,
// TACHYRA_REGISTRY and TACHYRA_TRACE choose the drives, the settings file
// and the trace.
#include <QApplication>

#include "app/app_context.h"
#include "ui/speed_app.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("tachyra"));
  tachyra::ui::CSpeedApp program([] {
    return tachyra::app::AppContext::Create(tachyra::app::ResolveOptions({}));
  });
  return program.InitInstance();
}
