#include "base/workers.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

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

// A file's reader thread (for gzip its decoder, the load's critical path)
// keeps a core of its own: the parsers do not wait for it then.
int threads_from_environment() {
  const int n = cores() > 2 ? cores() - 1 : cores();
  return threads_asked(std::getenv("ORVANTIL_THREADS"), std::min(n, DEFAULT_THREAD_CAP));
}

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

struct Task {
  std::function<void()> fn;
  TaskGroup* group;  // nullptr: nobody waits for its end, and it throws nothing
};

}  // namespace

// The pool's queue and workers; made on first use and never destroyed, so
// that an end of the process while a thread still waits for input finds
// nothing torn down under it.
struct TaskRunner {
  Mutex mutex;
  CondVar work;
  std::deque<Task> urgent GUARDED_BY(mutex), normal GUARDED_BY(mutex);
  int workers = 0;  // set while nothing runs on the pool

  static TaskRunner& get() {
    static TaskRunner* runner = [] {
      // One heap for all threads: glibc gives each thread an arena of its
      // own that reserves 64 MiB of address space (a memory limit's
      // headroom) and keeps what its thread freed (the directory load's
      // peak was 109 instead of 96 MB).
      mallopt(M_ARENA_MAX, 1);
      // Blocks, their parses and record chunks from the heap, not each from
      // a mapping of its own: mapping and unmapping stall every thread's
      // page faults and ask every core to flush its TLB. The generated 1M
      // loads in 0.13 s instead of 0.16, the realistic 1M frees its store in
      // 11 ms instead of 21.
      mallopt(M_MMAP_THRESHOLD, 1 << 20);
      auto* r = new TaskRunner;
      for (int i = 1; i < thread_count(); ++i) {
        if (!start_thread([r] { r->serve(); })) break;
        ++r->workers;
      }
      return r;
    }();
    return *runner;
  }

  bool pop(Task* task) REQUIRES(mutex) {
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
    if (task.group) task.group->finished(error);
  }

  // A worker that takes a task and leaves more behind wakes the next: the
  // thread that queued them woke one, and waking many at once stalled it.
  void serve() {
    for (;;) {
      Task task;
      bool more;
      {
        UniqueLock lock(mutex);
        work.wait(lock, [&]() REQUIRES(mutex) { return pop(&task); });
        more = !urgent.empty() || !normal.empty();
      }
      if (more) work.notify_one();
      execute(task);
    }
  }
};

int threads_asked(const char* text, int otherwise) {
  // strtol would take " 4" and "+4" as 4: only plain digits count.
  if (!text || !*text) return otherwise;
  int n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return otherwise;
    n = 10 * n + (*c - '0');
    if (n > MAX_THREADS) return otherwise;
  }
  return n >= 1 ? n : otherwise;
}

namespace {
std::atomic<int> threads_set{0};  // by set_thread_count; 0: the environment's
}  // namespace

int thread_count() {
  static const int from_environment = threads_from_environment();
  const int n = threads_set.load(std::memory_order_relaxed);
  return n ? n : from_environment;
}

void set_thread_count(int n) {
  threads_set.store(n, std::memory_order_relaxed);
  if (thread_count() < 2) return;
  TaskRunner& r = TaskRunner::get();
  while (r.workers < thread_count() - 1 && start_thread([&r] { r.serve(); })) ++r.workers;
}

void give_back_free_memory() { malloc_trim(0); }

bool parallel_enabled() { return thread_count() > 1 && TaskRunner::get().workers > 0; }

bool start_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // A new thread inherits the mask: with the asynchronous signals blocked in
  // every worker, Ctrl-C's handler runs on the main thread, the one whose
  // state it writes. Faults and SIGPIPE stay with the thread that caused them.
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGPIPE})
    sigdelset(&blocked, sig);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, heap);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
    MutexLock lock(mutex_);
    ++pending_;
  }
  try {
    MutexLock lock(runner.mutex);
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
  MutexLock lock(mutex_);
  if (error && !error_) error_ = error;
  if (--pending_ == 0) done_.notify_all();
}

void TaskGroup::wait() {
  std::exception_ptr error;
  {
    UniqueLock lock(mutex_);
    wait_lending(lock, done_, [&]() REQUIRES(mutex_) { return pending_ == 0; });
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

bool run_one_task() {
  TaskRunner& runner = TaskRunner::get();
  Task task;
  {
    MutexLock lock(runner.mutex);
    if (!runner.pop(&task)) return false;
  }
  TaskRunner::execute(task);
  return true;
}

namespace {

// What the threads of one parallel_for share. The caller waits until every
// index is done, not until every helper has ended: a helper busy with a
// parse may come to its task long after the work is over, and then finds
// nothing left and touches nothing of the caller's.
struct ForState {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* f = nullptr;
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  Mutex mutex;
  CondVar all_done;
  std::exception_ptr error GUARDED_BY(mutex);

  void work() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          (*f)(i);
        } catch (...) {
          MutexLock lock(mutex);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        MutexLock lock(mutex);
        all_done.notify_one();  // only the caller waits
      }
    }
  }
};

}  // namespace

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& f,
                  std::size_t max_threads) {
  if (n == 0) return;
  // One runner per thread, each taking the next index: queueing a task per
  // index made the queue's lock the cost of a merge (1.7 ms per batch of
  // blocks, whatever their size). The helpers go in under one lock with one
  // wake-up call, and nobody waits for a helper that comes too late: the
  // realistic 1M loads in 216 instead of 231 ms (medians of 9). The serial
  // paths (one thread) never start the pool.
  const auto wanted = std::min(
      {n - 1, static_cast<std::size_t>(thread_count() - 1), max_threads > 0 ? max_threads - 1 : 0});
  TaskRunner* runner = wanted > 0 ? &TaskRunner::get() : nullptr;
  const auto helpers = runner ? std::min(wanted, static_cast<std::size_t>(runner->workers)) : 0;
  if (helpers == 0) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  auto state = std::make_shared<ForState>();
  state->n = n;
  state->f = &f;
  try {
    MutexLock lock(runner->mutex);
    for (std::size_t k = 0; k < helpers; ++k) {
      runner->urgent.push_back(Task{[state] { state->work(); }, nullptr});
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): fewer helpers, the caller does the rest
  }
  runner->work.notify_one();
  state->work();
  UniqueLock lock(state->mutex);
  state->all_done.wait(lock, [&] { return state->done.load(std::memory_order_acquire) == n; });
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace orvantil
