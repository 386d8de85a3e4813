// The threads of a run: one pool of workers shared by the load, the
// annotation pass, the filtered count and the export, and the few threads
// that wait on input.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <pthread.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace orvantil {

// Most threads a run uses unless ORVANTIL_THREADS asks for more: past
// about 14 the load waits on memory, not on cores. On 15 cores, 14 threads
// load the generated 5M in 0.18 s against 0.19 to 0.21 at 12, the 20M in
// 0.57 s against 0.63 at 15; gzip takes the same at 12 and 14.
constexpr int DEFAULT_THREAD_CAP = 14;
// Most threads ORVANTIL_THREADS may ask for.
constexpr int MAX_THREADS = 64;

// Threads for the parallel paths: ORVANTIL_THREADS when it holds a number
// from 1 (the serial paths) to MAX_THREADS, else the cores this process may
// run on less one (of more than two) for a file's reader, at most
// DEFAULT_THREAD_CAP. Read once.
int thread_count();

// Makes thread_count() n (0: the environment's again) and starts the
// workers that needs; only while nothing runs on the pool. Used by tests.
void set_thread_count(int n);

// The thread count text asks for: a plain decimal number from 1 to
// MAX_THREADS (no sign, blank or other byte), else otherwise. Used by tests.
int threads_asked(const char* text, int otherwise);

// True when the parallel paths may run: more than one thread asked for and
// the pool has at least one worker (the system may refuse threads, as under
// a memory limit).
bool parallel_enabled();

// Gives the heap's free pages back to the system. The pool's threads share
// one heap, which keeps what a parallel load freed (its merge's tables, its
// blocks' parses): 12 MB of the realistic 1M's at 14 threads, held for as
// long as the console then runs. Takes about 2 ms there.
void give_back_free_memory();

// Starts fn on a detached thread with a small stack; false when the system
// refuses one. The caller learns of its end by its own means. The thread
// blocks the asynchronous signals (SIGINT and the like), so their handlers
// run on the thread that started the pool.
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

  Mutex mutex_;
  CondVar done_;
  std::size_t pending_ GUARDED_BY(mutex_) = 0;
  std::exception_ptr error_ GUARDED_BY(mutex_);
};

// Runs one queued task of the pool, if there is one, on the calling thread.
// Threads that wait for something else use it to lend their core.
bool run_one_task();

// Waits under lock until ready() holds, running queued pool tasks on this
// thread meanwhile (the lock is released while one runs). Before each check
// it calls tick(); while tick() returns true the wait wakes ten times a
// second to call it again. ready runs under the lock, tick without it.
template <class Ready, class Tick>
void wait_lending(UniqueLock& lock, CondVar& changed, Ready ready,
                  Tick tick) NO_THREAD_SAFETY_ANALYSIS {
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
void wait_lending(UniqueLock& lock, CondVar& changed, Ready ready) {
  wait_lending(lock, changed, ready, [] { return false; });
}

// Calls f(i) for every i in [0, n) on the pool and the calling thread, on
// at most max_threads threads in all; rethrows the first exception.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& f,
                  std::size_t max_threads = SIZE_MAX);

// Objects that cost too much to make per task and cannot be shared between
// threads at once (an export's formatting state, a ranking's tallies), for
// the tasks of one job: a task takes one an earlier task gave back, or a new
// one, and gives it back at its end, so a job makes about one per thread at
// work.
template <class T>
class IdleObjects {
 public:
  std::unique_ptr<T> take() {
    {
      MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<T> t = std::move(idle_.back());
        idle_.pop_back();
        return t;
      }
    }
    return std::make_unique<T>();
  }
  void give(std::unique_ptr<T> t) {
    MutexLock lock(mutex_);
    idle_.push_back(std::move(t));
  }
  // Every object given back, for the job's end to combine them.
  std::vector<std::unique_ptr<T>> take_all() {
    MutexLock lock(mutex_);
    return std::exchange(idle_, {});
  }

 private:
  Mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_ GUARDED_BY(mutex_);
};

namespace detail {
// The scratch objects of one type: a thread takes one on its first call and
// gives it back when it ends, for the next thread. Never destroyed: a
// worker may still hold its own as the process ends.
template <class T>
class ScratchKeeper {
 public:
  static ScratchKeeper& get() {
    static auto* keeper = new ScratchKeeper;
    return *keeper;
  }

  T& mine() {
    if (void* held = pthread_getspecific(key_)) return *static_cast<T*>(held);
    if (!keyed_) throw std::bad_alloc();
    T* taken;
    {
      MutexLock lock(mutex_);
      if (idle_.empty()) {
        auto made = std::make_unique<T>();
        all_.push_back(std::move(made));
        // Room for every object to come back without an allocation.
        idle_.reserve(all_.size());
        idle_.push_back(all_.back().get());
      }
      taken = idle_.back();
      idle_.pop_back();
    }
    if (pthread_setspecific(key_, taken) != 0) {
      give_back(taken);
      throw std::bad_alloc();
    }
    return *taken;
  }

 private:
  ScratchKeeper() { keyed_ = pthread_key_create(&key_, give_back) == 0; }
  static void give_back(void* held) {
    ScratchKeeper& k = get();
    MutexLock lock(k.mutex_);
    try {
      k.idle_.push_back(static_cast<T*>(held));
    } catch (...) {  // NOLINT(bugprone-empty-catch): it is kept, just not handed on
    }
  }

  pthread_key_t key_{};
  bool keyed_ = false;
  Mutex mutex_;
  std::vector<std::unique_ptr<T>> all_ GUARDED_BY(mutex_);
  std::vector<T*> idle_ GUARDED_BY(mutex_);
};
}  // namespace detail

// A T of the calling thread's own, for scratch that outlives one call: made
// on the thread's first call, handed on to a later thread when this one
// ends. A thread_local object with a destructor would do, but the C library
// registers that destructor with an allocation and aborts the process when
// it fails: under a memory limit a worker's first parse ended the run with
// "Fatal glibc error" instead of the out-of-memory message. Throws
// std::bad_alloc.
template <class T>
T& thread_scratch() {
  return detail::ScratchKeeper<T>::get().mine();
}

}  // namespace orvantil
