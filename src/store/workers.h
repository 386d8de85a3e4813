// The threads of a run: one pool of workers shared by the load, the
// annotation pass and the export, and the few threads that wait on input.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace orvantil {

// Most threads a run uses unless ORVANTIL_THREADS asks for more: past
// about 16 the load waits on memory, not on cores.
constexpr int DEFAULT_THREAD_CAP = 16;
// Most threads ORVANTIL_THREADS may ask for.
constexpr int MAX_THREADS = 64;

// Threads for the parallel paths: ORVANTIL_THREADS when it holds a number
// from 1 (the serial paths) to MAX_THREADS, else the cores this process may
// run on, at most DEFAULT_THREAD_CAP. Read once.
int thread_count();

// True when the parallel paths may run: more than one thread asked for and
// the pool has at least one worker (the system may refuse threads, as under
// a memory limit).
bool parallel_enabled();

// Starts fn on a detached thread with a small stack; false when the system
// refuses one. The caller learns of its end by its own means.
bool start_thread(std::function<void()> fn);

// Tasks that run on the pool; wait() returns when all of them have ended.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues task. Urgent tasks go before the others: a merge waits on them
  // while parsing can wait.
  void run(std::function<void()> task, bool urgent = false);
  // Runs queued tasks (any group's) until this group's have ended, then
  // rethrows the first exception one of them threw.
  void wait();

 private:
  friend struct TaskRunner;
  void finished(const std::exception_ptr& error);

  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t pending_ = 0;
  std::exception_ptr error_;
};

// Runs one queued task of the pool, if there is one, on the calling thread.
// Threads that wait for something else use it to lend their core.
bool run_one_task();

// Waits under lock until ready() holds, running queued pool tasks on this
// thread meanwhile (the lock is released while one runs). Before each check
// it calls tick(); while tick() returns true the wait wakes ten times a
// second to call it again.
template <class Ready, class Tick>
void wait_lending(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready,
                  Tick tick) {
  for (;;) {
    const bool often = tick();
    if (ready()) return;
    lock.unlock();
    const bool ran = run_one_task();
    lock.lock();
    if (ran || ready()) continue;
    if (often) {
      changed.wait_for(lock, std::chrono::milliseconds(100));
    } else {
      changed.wait(lock);
    }
  }
}

template <class Ready>
void wait_lending(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  Ready ready) {
  wait_lending(lock, changed, ready, [] { return false; });
}

// Calls f(i) for every i in [0, n) on the pool and the calling thread;
// rethrows the first exception.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& f);

}  // namespace orvantil
