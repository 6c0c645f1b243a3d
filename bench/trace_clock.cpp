// trace_clock: runs a program with its trace going to a FIFO and says when
// each trace line arrived. The emulated bay starts its clock for the
// scenario's events between two moments it also reports: when the program
// has read its scenario file, and when it opens its trace (right after it
// made the bay). Times are microseconds since the program was started.
//
//   trace_clock SCENARIO FIFO -- COMMAND [ARG...]
//
// Prints on stdout, one per line, as they happen (the program's own output
// goes to stderr):
//   pid PID
//   scenario T       the scenario file was closed after reading
//   open T           the program opened its trace
//   trace T LINE     a trace line; T is when its first byte arrived
//   exit T STATUS    the program ended (STATUS as the shell gives it)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const char* what) {
  std::fprintf(stderr, "trace_clock: %s: %s\n", what, std::strerror(errno));
  return 2;
}

double Micros(Clock::time_point start, Clock::time_point at) {
  return std::chrono::duration<double, std::micro>(at - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: trace_clock SCENARIO FIFO -- COMMAND [ARG...]\n");
    return 2;
  }
  const char* scenario = argv[1];
  const char* fifo = argv[2];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0) return Fail("inotify");
  const int scenarioWatch = inotify_add_watch(notify, scenario, IN_CLOSE_NOWRITE);
  if (scenarioWatch < 0) return Fail(scenario);

  unlink(fifo);
  if (mkfifo(fifo, 0600) != 0) return Fail(fifo);
  // Our own writer end keeps the FIFO from reporting end-of-file between
  // the program's opens of its trace.
  const int reader = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return Fail(fifo);
  const int keeper = open(fifo, O_WRONLY | O_CLOEXEC);
  if (keeper < 0) return Fail(fifo);
  const int fifoWatch = inotify_add_watch(notify, fifo, IN_OPEN);
  if (fifoWatch < 0) return Fail(fifo);
  if (setenv("TACHYRA_TRACE", fifo, 1) != 0) return Fail("setenv");

  // The stamps should not wait for a CPU on a busy machine: this process
  // sleeps in poll() all the time, so a real-time priority costs nobody
  // anything. The program it starts runs as usual (reset on fork).
  sched_param priority{};
  priority.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) != 0) {
    std::fprintf(stderr, "trace_clock: no real-time priority (%s): stamps may come late on a busy machine\n",
                 std::strerror(errno));
  }

  const Clock::time_point start = Clock::now();
  // The program's own output goes to stderr: stdout carries the stamps.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[4], &actions, nullptr, argv + 4, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    return Fail(argv[4]);
  }
  std::printf("pid %d\n", static_cast<int>(pid));
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) return Fail("pidfd_open");

  std::string line;
  bool inLine = false;
  Clock::time_point lineStart = start;
  const auto readTrace = [&](Clock::time_point now) {
    std::array<char, 65536> chunk{};
    ssize_t got = 0;
    while ((got = read(reader, chunk.data(), chunk.size())) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        if (!inLine) {
          lineStart = now;
          inLine = true;
        }
        if (chunk[static_cast<std::size_t>(i)] == '\n') {
          std::printf("trace %.1f %s\n", Micros(start, lineStart), line.c_str());
          line.clear();
          inLine = false;
        } else {
          line.push_back(chunk[static_cast<std::size_t>(i)]);
        }
      }
    }
  };

  for (;;) {
    std::array<pollfd, 3> fds{{{notify, POLLIN, 0}, {reader, POLLIN, 0}, {ended, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll");
    }
    const Clock::time_point now = Clock::now();
    if ((fds[0].revents & POLLIN) != 0) {
      alignas(inotify_event) std::array<char, 4096> events{};
      ssize_t got = 0;
      while ((got = read(notify, events.data(), events.size())) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          inotify_event event{};
          std::memcpy(&event, events.data() + at, sizeof event);
          std::printf("%s %.1f\n", event.wd == fifoWatch ? "open" : "scenario",
                      Micros(start, now));
          at += static_cast<ssize_t>(sizeof event + event.len);
        }
      }
    }
    if ((fds[1].revents & POLLIN) != 0) readTrace(now);
    if ((fds[2].revents & POLLIN) != 0) {
      readTrace(now);
      int status = 0;
      waitpid(pid, &status, 0);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::printf("exit %.1f %d\n", Micros(start, now), code);
      break;
    }
  }
  close(keeper);
  close(reader);
  unlink(fifo);
  return 0;
}
