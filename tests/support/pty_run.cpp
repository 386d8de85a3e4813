/*
 * Runs the binary in a child process on a pseudo-terminal and talks to it through the master side.
 * read_some takes in all output and appends it to raw_ and text_; the waits and finish() are loops
 * around it. matched_end_ moves forward with each match, so successive waits find texts in the
 * order they appear. finish() comes last: it reads to the end and collects the exit status, and
 * the destructor kills the process if that has not happened.
 */
#include "support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace orvantil::test {

PtyRun::PtyRun(const std::string& dir, const std::vector<std::string>& args,
               const std::string& stdout_path, const PtyTerminal& terminal) {
  char home[] = "/tmp/orvantil-home-XXXXXX";
  if (!mkdtemp(home)) std::abort();
  home_ = home;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = static_cast<unsigned short>(terminal.columns);
  std::fflush(stdout);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // The child leaves with _exit so that it does not run the test process's exit handlers;
    // finish() then returns 127.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!stdout_path.empty()) {
      // Opened after chdir, so a relative path is taken from dir.
      int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) _exit(127);
      dup2(out, 1);
      close(out);
    }
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", terminal.locale.c_str(), 1);
    if (!terminal.locpath.empty()) setenv("LOCPATH", terminal.locpath.c_str(), 1);
    setenv("TERM", "xterm", 1);
    setenv("HOME", home_.c_str(), 1);  // no ~/.editrc of the user's
    unsetenv("EDITRC");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("orvantil"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORVANTIL_BIN, argv.data());
    _exit(127);
  }
}

PtyRun::~PtyRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The process is gone by now and can no longer write to its home directory.
  if (master_ >= 0) close(master_);
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void PtyRun::send(std::string_view keys) {
  while (!keys.empty()) {
    // write may take only part of the keys, so the loop goes on with the rest.
    ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

// True also when nothing arrived in time, so callers must watch their own deadline.
bool PtyRun::read_some(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buf[65536];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // EIO: the terminal's last user has gone
  raw_.append(buf, static_cast<std::size_t>(n));
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != '\r') text_.push_back(buf[i]);
  }
  return true;
}

bool PtyRun::wait_for(std::string_view text, int limit_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // Searching before reading finds text that has already arrived; starting at matched_end_ each
    // time also finds a match split over two reads.
    std::size_t at = text_.find(text, matched_end_);
    if (at != std::string::npos) {
      matched_end_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
  }
}

bool PtyRun::wait_for_editor() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kLimitMs);
  while (Clock::now() < deadline) {
    termios mode;  // a pseudo-terminal's master reports its slave's modes
    if (tcgetattr(master_, &mode) != 0) return false;
    if ((mode.c_lflag & ICANON) == 0) return true;
    // Takes in pending output and serves as the short pause between two checks.
    if (!read_some(1)) return false;
  }
  return false;
}

int PtyRun::finish() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kLimitMs);
  // Reading comes before waitpid because a process blocked on a full terminal would never exit.
  // The short timeout lets the deadline be checked during silence; a run killed here returns 128 +
  // 9 = 137.
  while (read_some(100)) {
    if (Clock::now() > deadline) kill(pid_, SIGKILL);  // a hung run fails, it does not hang
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  // Keeps the destructor from signalling a process id that has already been collected.
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PtyRun::text_after_match() const { return text_.substr(matched_end_); }

}  // namespace orvantil::test
