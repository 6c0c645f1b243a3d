// tachyractl: see tachyractl.h. The first Ctrl-C asks a running detect to
// stop (the drive still gets its previous speed back); a second one quits
// at once.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/tachyractl.h"

#if defined(__unix__)
#include <pthread.h>
#include <signal.h>
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::stop_source interrupt;

#if defined(__unix__)
  // SIGINT is blocked in every thread and taken by a watcher thread with
  // sigtimedwait, so no handler and no global flag are needed.
  sigset_t interruptSet;
  sigemptyset(&interruptSet);
  sigaddset(&interruptSet, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interruptSet, nullptr);
  std::jthread watcher([&interrupt, interruptSet](std::stop_token done) {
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
#endif

  const int status = tachyra::cli::RunTachyractl(
      args, std::cout, std::cerr, [](const char* name) { return std::getenv(name); },
      interrupt.get_token());
  std::cout.flush();
  return status;
}
