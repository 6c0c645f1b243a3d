// The application: one running instance per user, the help key, and the
// main window's modal run, which is the program's whole life.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tachyra::app {
class AppContext;
}

namespace tachyra::ui {

class CSpeedApp {
 public:
  // Builds what reaches drives and settings. It is called only once this
  // process knows it is the one to run, so that a second start touches
  // neither. It may throw app::SetupError.
  using ContextFactory = std::function<std::unique_ptr<app::AppContext>()>;

  // `instanceFolder`: where the single-instance lock and socket live; empty
  // for the user's runtime folder.
  explicit CSpeedApp(ContextFactory makeContext, QString instanceFolder = {});

  // Runs the program; returns its exit status: 0 after Exit or when another
  // instance was brought forward, 1 when the start-up failed.
  int InitInstance();

 private:
  ContextFactory makeContext_;
  QString instanceFolder_;
};

}  // namespace tachyra::ui
