// A mutex, its scoped locks and a condition variable that clang's
// thread-safety analysis can follow (libstdc++'s std::mutex carries no
// annotations). They cost what std::mutex, std::lock_guard, std::unique_lock
// and std::condition_variable cost: each is one of them underneath.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace orvantil {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// Holds a Mutex from its making to its end.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a Mutex like MutexLock, but may let go of it and take it again
// meanwhile: the lock of a wait.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) ACQUIRE(m) : lock_(m.mutex_) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable for a UniqueLock's Mutex. Every wait returns with the
// lock held; the predicates of the waits run under it and are to say so
// (a lambda's REQUIRES), as the analysis checks their bodies on their own.
class CondVar {
 public:
  void wait(UniqueLock& lock) { changed_.wait(lock.lock_); }
  template <class Ready>
  void wait(UniqueLock& lock, Ready ready) NO_THREAD_SAFETY_ANALYSIS {
    changed_.wait(lock.lock_, ready);
  }
  template <class Rep, class Period>
  void wait_for(UniqueLock& lock, std::chrono::duration<Rep, Period> timeout) {
    changed_.wait_for(lock.lock_, timeout);
  }
  void notify_one() { changed_.notify_one(); }
  void notify_all() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace orvantil
