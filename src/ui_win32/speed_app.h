// The program object: one running Tachyra per session, then the main
// window's modal run, which is the whole life of the program.
#pragma once

#include <functional>
#include <memory>

#include "ui_win32/win32_util.h"

namespace tachyra::app {
class AppContext;
}

namespace tachyra::ui_win32 {

class CSpeedApp {
 public:
  using ContextFactory = std::function<std::unique_ptr<app::AppContext>()>;
  explicit CSpeedApp(ContextFactory makeContext);

  // Returns the process's exit status: 0 after Exit or when another
  // instance was brought forward, 1 when the start-up failed.
  int InitInstance();

 private:
  ContextFactory makeContext_;
};

// When a window titled "Tachyra" exists (in any process, shown or hidden):
// shows it, brings it to the top and makes it the foreground window (or the
// window it has open over it), and returns true.
bool BringRunningInstanceForward();

}  // namespace tachyra::ui_win32
