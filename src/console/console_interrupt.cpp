#include "console/console_interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "report/atomic_output.h"
#include "report/interruption.h"

namespace orvantil {

namespace {

constexpr long long kSecondNs = 1'000'000'000;

// One console at a time; all of this is set up before the handler can run.
bool installed = false;
struct sigaction previous_action;
// The handler writes a byte here, so a reader waiting in poll wakes even
// when the signal lands just before it blocks.
int wake_pipe[2] = {-1, -1};
termios saved_terminal;
bool terminal_saved = false;
long long last_press_ns = 0;  // touched by the handler only

long long monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

// Async-signal-safe calls only.
void on_interrupt(int) {
  const int saved_errno = errno;
  const long long now = monotonic_ns();
  if (last_press_ns != 0 && now - last_press_ns < kSecondNs) {
    // The line editor may have left the terminal raw; an export's
    // unfinished file must not outlive the process.
    if (terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    remove_unfinished_output();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    _exit(128 + SIGINT);  // not reached: the unblocked signal ends the process
  }
  last_press_ns = now;
  interrupt_requested = 1;
  if (wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void drain_wake_pipe() {
  char bytes[64];
  while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

void close_wake_pipe() {
  for (int& fd : wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

ConsoleInterrupts::ConsoleInterrupts() {
  if (installed) return;
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  terminal_saved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  interrupt_requested = 0;
  last_press_ns = 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep stdio's writes whole; readers wait in poll, which
  // a signal always interrupts.
  action.sa_flags = SA_RESTART;
  installed = owner_ = sigaction(SIGINT, &action, &previous_action) == 0;
  if (!installed) close_wake_pipe();
}

ConsoleInterrupts::~ConsoleInterrupts() {
  if (!owner_) return;
  sigaction(SIGINT, &previous_action, nullptr);
  installed = false;
  interrupt_requested = 0;
  close_wake_pipe();
}

bool wait_for_input(int fd) {
  for (;;) {
    if (interrupt_requested) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const nfds_t count = wake_pipe[0] >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (count == 2 && fds[1].revents != 0) drain_wake_pipe();
    if (interrupt_requested) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool input_ready(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return !interrupt_requested && poll(&ready, 1, 0) > 0 && ready.revents != 0;
}

}  // namespace orvantil
