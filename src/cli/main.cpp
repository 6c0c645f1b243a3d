// tachyractl: see tachyractl.h. During detect the first Ctrl-C asks it to
// stop (the drive still gets its previous speed back) and a second one quits
// at once; watch ends cleanly on SIGINT or SIGTERM; every other command ends
// on the first Ctrl-C, as usual.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/tachyractl.h"

#if defined(__unix__)
#include <pthread.h>
#include <signal.h>
#elif defined(_WIN32)
#include <windows.h>

#include <atomic>
#endif

namespace {

#if defined(__unix__)
// SIGINT is blocked in every thread and taken by a watcher thread with
// sigtimedwait, so no handler and no global flag are needed.
std::jthread WatchInterrupts(std::stop_source& interrupt) {
  sigset_t interruptSet;
  sigemptyset(&interruptSet);
  sigaddset(&interruptSet, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interruptSet, nullptr);
  return std::jthread([&interrupt, interruptSet](std::stop_token done) {
    const timespec poll{0, 100 * 1000 * 1000};
    while (!done.stop_requested()) {
      if (sigtimedwait(&interruptSet, nullptr, &poll) != SIGINT) {
        continue;
      }
      if (interrupt.stop_requested()) {
        std::_Exit(130);
      }
      std::cerr << "tachyractl: interrupted; press Ctrl-C again to quit at once\n";
      interrupt.request_stop();
    }
  });
}

// watch: SIGINT and SIGTERM are blocked in every thread (before any is
// started) and taken by one thread that sleeps in sigwait, so the idle
// program never wakes; the first one ends the watch.
void StopOnTermination(std::stop_source& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([stop, set]() mutable {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    stop.request_stop();
  }).detach();
}
#elif defined(_WIN32)
// The console calls its handler on a thread of its own and hands it no
// context: the one stop source of the process is reached through this.
std::atomic<std::stop_source*> interruptTarget{nullptr};

BOOL WINAPI OnConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing the console or logging off: the usual end
  }
  std::stop_source* interrupt = interruptTarget.load();
  if (interrupt == nullptr) {
    return FALSE;
  }
  if (interrupt->stop_requested()) {
    std::_Exit(130);
  }
  std::cerr << "tachyractl: interrupted; press Ctrl-C again to quit at once\n";
  interrupt->request_stop();
  return TRUE;
}

// Ctrl-C and Ctrl-Break reach the handler until the returned guard ends.
struct InterruptWatch {
  explicit InterruptWatch(std::stop_source& interrupt) {
    interruptTarget.store(&interrupt);
    SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
  }
  ~InterruptWatch() {
    SetConsoleCtrlHandler(OnConsoleInterrupt, FALSE);
    interruptTarget.store(nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  std::stop_source interrupt;
#if defined(__unix__)
  std::jthread watcher;
  if (std::find(args.begin(), args.end(), "watch") != args.end()) {
    StopOnTermination(interrupt);
  } else if (std::find(args.begin(), args.end(), "detect") != args.end()) {
    watcher = WatchInterrupts(interrupt);
  }
#elif defined(_WIN32)
  std::optional<InterruptWatch> watch;
  if (std::find(args.begin(), args.end(), "detect") != args.end()) {
    watch.emplace(interrupt);
  }
#endif
  // Nothing thrown ends the program unexplained: running out of memory, or
  // anything else no command expected, is a message and exit status 1.
  int status = tachyra::cli::kExitFailed;
  try {
    status = tachyra::cli::RunTachyractl(
        args, std::cout, std::cerr, [](const char* name) { return std::getenv(name); },
        interrupt.get_token());
  } catch (const std::bad_alloc&) {
    std::cerr << "tachyractl: out of memory; stopped\n";
  } catch (const std::exception& e) {
    std::cerr << "tachyractl: unexpected failure: " << e.what() << "; stopped\n";
  } catch (...) {
    std::cerr << "tachyractl: unexpected failure; stopped\n";
  }
  std::cout.flush();
  return status;
}
