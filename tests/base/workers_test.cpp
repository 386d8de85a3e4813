// The worker pool: every index of a parallel_for runs once, and a task's
// exception reaches the thread that waits, after the other tasks ended.
#include "base/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orvantil {
namespace {

// Only a plain decimal number from 1 to 64 is a thread count; anything
// else, even what strtol would read as one, leaves the default.
TEST(Workers, ThreadCountIsAPlainNumberFromOneTo64) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"1", 1},  {"4", 4},   {"64", 64},         {"004", 4},  {nullptr, 7}, {"", 7},
      {"0", 7},  {"65", 7},  {"99999999999", 7}, {" 4", 7},   {"+4", 7},    {"4 ", 7},
      {"-4", 7}, {"0x4", 7}, {"4.0", 7},         {"four", 7}, {"4\n", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, threads_asked(c.text, 7)) << (c.text ? c.text : "(unset)");
}

TEST(Workers, ParallelForRunsEveryIndexOnce) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{10000}}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> runs(n);
    parallel_for(n, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(1, runs[i].load()) << i;
  }
}

TEST(Workers, ExceptionsReachTheWaitingThread) {
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(1000,
                            [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 10) throw std::runtime_error("task");
                            }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 11);

  TaskGroup group;
  std::atomic<int> finished{0};
  for (int i = 0; i < 50; ++i) {
    group.run([&, i] {
      if (i == 7) throw std::runtime_error("first");
      finished.fetch_add(1);
    });
  }
  EXPECT_THROW(group.wait(), std::runtime_error);
  EXPECT_EQ(49, finished.load());
  group.wait();  // the exception was handed over once
}

// A Ctrl-C handler writes state the main thread reads; delivered to a
// worker, it would race with that read.
TEST(Workers, WorkersLeaveSignalsToTheMainThread) {
  std::atomic<int> mask_bits{-1};
  std::atomic<bool> done{false};
  ASSERT_TRUE(start_thread([&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    mask_bits.store(sigismember(&mask, SIGINT) + 2 * sigismember(&mask, SIGSEGV));
    done.store(true);
  }));
  while (!done.load()) sched_yield();
  EXPECT_EQ(1, mask_bits.load());  // SIGINT blocked, SIGSEGV not
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(0, sigismember(&mine, SIGINT));  // the starter's mask is back
}

}  // namespace
}  // namespace orvantil
