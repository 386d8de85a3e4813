// SIGINT while the console runs, in a child process each, since the
// handler is process-wide and a second press ends the process.
#include "console/console_interrupt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "report/atomic_output.h"
#include "report/interruption.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

// The status of body run in a child: its exit code, or 128 + the signal
// that ended it.
int in_child(const std::function<int()>& body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(ConsoleInterrupts, FirstPressOnlyRaisesTheRequest) {
  EXPECT_EQ(0, in_child([] {
              ConsoleInterrupts guard;
              raise(SIGINT);
              return interrupt_requested == 1 ? 0 : 1;
            }));
}

// Two presses a few instructions apart are well within the second.
TEST(ConsoleInterrupts, SecondPressWithinASecondEndsAtOnce) {
  EXPECT_EQ(128 + SIGINT, in_child([] {
              ConsoleInterrupts guard;
              raise(SIGINT);
              raise(SIGINT);
              return 0;
            }));
}

// An export's temporary file does not outlive the process.
TEST(ConsoleInterrupts, SecondPressRemovesAnUnfinishedOutput) {
  test::TempDir dir;
  const std::string target = dir.write("t.csv", "old\n");
  EXPECT_EQ(128 + SIGINT, in_child([&] {
              ConsoleInterrupts guard;
              AtomicOutput out;
              if (!out.open(target.c_str())) return 2;
              std::fputs("partial", out.file());
              raise(SIGINT);
              raise(SIGINT);
              return 0;
            }));
  EXPECT_EQ("old\n", test::read_file(target));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator()));
}

TEST(ConsoleInterrupts, DefaultComesBackWithTheConsoleGone) {
  EXPECT_EQ(128 + SIGINT, in_child([] {
              { ConsoleInterrupts guard; }
              raise(SIGINT);
              return 0;
            }));
}

TEST(ConsoleInterrupts, AnIgnoredSignalStaysIgnored) {
  EXPECT_EQ(0, in_child([] {
              signal(SIGINT, SIG_IGN);
              ConsoleInterrupts guard;
              raise(SIGINT);
              raise(SIGINT);
              return interrupt_requested == 0 ? 0 : 1;
            }));
}

// A reader waiting on a pipe with nothing in it wakes for the Ctrl-C.
TEST(ConsoleInterrupts, AWaitingReaderWakes) {
  EXPECT_EQ(0, in_child([] {
              int fds[2];
              if (pipe(fds) != 0) return 2;
              ConsoleInterrupts guard;
              raise(SIGINT);
              return wait_for_input(fds[0]) ? 1 : 0;
            }));
}

}  // namespace
}  // namespace orvantil
