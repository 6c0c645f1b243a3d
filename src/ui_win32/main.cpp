// tachyra.exe: the Windows desktop app. It takes no arguments of its own;
// TACHYRA_EMULATE and TACHYRA_TRACE choose the drives and the trace, as for
// tachyractl.
#include "app/app_context.h"
#include "ui_win32/speed_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tachyra::ui_win32::CSpeedApp program([] {
    return tachyra::app::AppContext::Create(tachyra::app::ResolveOptions({}));
  });
  return program.InitInstance();
}
