#include "store/workers.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

namespace orvantil {

namespace {

// Enough for every task; a thread's default 8 MiB of address space would
// count against a memory limit 16 times over.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;

int cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return 1;
}

int threads_from_environment() {
  const char* text = std::getenv("ORVANTIL_THREADS");
  if (text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1 && n <= MAX_THREADS) return static_cast<int>(n);
  }
  const int n = cores();
  return n < DEFAULT_THREAD_CAP ? n : DEFAULT_THREAD_CAP;
}

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

struct Task {
  std::function<void()> fn;
  TaskGroup* group;
};

}  // namespace

// The pool's queue and workers; made on first use and never destroyed, so
// that an end of the process while a thread still waits for input finds
// nothing torn down under it.
struct TaskRunner {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Task> urgent, normal;
  int workers = 0;

  static TaskRunner& get() {
    static TaskRunner* runner = [] {
      // One heap for all threads: glibc gives each thread an arena of its
      // own that reserves 64 MiB of address space (a memory limit's
      // headroom) and keeps what its thread freed (the directory load's
      // peak was 109 instead of 96 MB).
      mallopt(M_ARENA_MAX, 1);
      auto* r = new TaskRunner;
      for (int i = 1; i < thread_count(); ++i) {
        if (!start_thread([r] { r->serve(); })) break;
        ++r->workers;
      }
      return r;
    }();
    return *runner;
  }

  bool pop(Task* task) {
    std::deque<Task>& from = urgent.empty() ? normal : urgent;
    if (from.empty()) return false;
    *task = std::move(from.front());
    from.pop_front();
    return true;
  }

  static void execute(Task& task) {
    std::exception_ptr error;
    try {
      task.fn();
    } catch (...) {
      error = std::current_exception();
    }
    task.fn = nullptr;  // what it holds goes before its group learns of the end
    task.group->finished(error);
  }

  void serve() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return pop(&task); });
      }
      execute(task);
    }
  }
};

int thread_count() {
  static const int n = threads_from_environment();
  return n;
}

bool parallel_enabled() { return thread_count() > 1 && TaskRunner::get().workers > 0; }

bool start_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return false;
  }
  return true;
}

TaskGroup::~TaskGroup() {
  try {
    wait();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the owner is gone; so is the one to tell
  }
}

void TaskGroup::run(std::function<void()> task, bool urgent) {
  TaskRunner& runner = TaskRunner::get();
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  try {
    std::lock_guard lock(runner.mutex);
    (urgent ? runner.urgent : runner.normal).push_back(Task{std::move(task), this});
  } catch (...) {
    // Not queued: a count left behind would make wait() wait for ever.
    finished(nullptr);
    throw;
  }
  runner.work.notify_one();
}

void TaskGroup::finished(const std::exception_ptr& error) {
  // All under the lock: once wait() sees the count at 0 the group may go.
  std::lock_guard lock(mutex_);
  if (error && !error_) error_ = error;
  if (--pending_ == 0) done_.notify_all();
}

void TaskGroup::wait() {
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    wait_lending(lock, done_, [&] { return pending_ == 0; });
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

bool run_one_task() {
  TaskRunner& runner = TaskRunner::get();
  Task task;
  {
    std::lock_guard lock(runner.mutex);
    if (!runner.pop(&task)) return false;
  }
  TaskRunner::execute(task);
  return true;
}

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& f) {
  if (n == 0) return;
  // One runner per thread, each taking the next index: queueing a task per
  // index made the queue's lock the cost of a merge (1.7 ms per batch of
  // blocks, whatever their size).
  std::atomic<std::size_t> next{0};
  auto runner = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) f(i);
  };
  const std::size_t helpers = std::min<std::size_t>(n, static_cast<std::size_t>(thread_count())) -
                              1;
  TaskGroup group;
  for (std::size_t k = 0; k < helpers; ++k) group.run(runner, true);
  try {
    runner();
  } catch (...) {
    next.store(n);
    group.wait();
    throw;
  }
  group.wait();
}

}  // namespace orvantil
