// tachyra: the desktop app. It takes no arguments of its own; TACHYRA_EMULATE,
// TACHYRA_REGISTRY and TACHYRA_TRACE choose the drives, the settings file
// and the trace.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <new>

#include "app/app_context.h"
#include "ui/speed_app.h"

namespace {

// Exit status when something no handler expected was thrown (running out of
// memory, for one): the same as a start-up that failed.
constexpr int kExitFailed = 1;

// Every event runs here, so nothing thrown by a handler unwinds through Qt's
// event loop (which it does not survive): it is reported and the program
// ends with kExitFailed.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
      Stop("out of memory");
    } catch (const std::exception& e) {
      Stop(std::string("unexpected failure: ") + e.what());
    } catch (...) {
      Stop("unexpected failure");
    }
    return false;
  }

  int failure() const { return failure_; }

  static void Report(const std::string& what) {
    std::fprintf(stderr, "tachyra: %s; stopped\n", what.c_str());
    try {
      QMessageBox::critical(nullptr, QStringLiteral("Tachyra"),
                            QString::fromStdString("Tachyra stopped: " + what));
    } catch (...) {  // the message on stderr has to do
    }
  }

 private:
  void Stop(const std::string& what) {
    if (failure_ != 0) return;
    failure_ = kExitFailed;
    Report(what);
    exit(kExitFailed);  // ends every event loop, modal ones included
  }

  int failure_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  GuardedApplication application(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("tachyra"));
  try {
    tachyra::ui::CSpeedApp program([] {
      return tachyra::app::AppContext::Create(tachyra::app::ResolveOptions({}));
    });
    const int result = program.InitInstance();
    return application.failure() != 0 ? application.failure() : result;
  } catch (const std::bad_alloc&) {
    GuardedApplication::Report("out of memory");
  } catch (const std::exception& e) {
    GuardedApplication::Report(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    GuardedApplication::Report("unexpected failure");
  }
  return kExitFailed;
}
