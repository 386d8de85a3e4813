// Preloaded into the tool (LD_PRELOAD) by the tests of an interrupted
// export: the first fsync, when every row is written and nothing is yet
// replaced, writes a byte to the descriptor STALL_NOTIFY_FD and waits for a
// signal. The test learns from the byte that the export is under way and
// signals then, so no timing is involved. If the process survives the
// signal, the sync goes on.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real_fsync = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  static std::atomic<bool> stalled{false};
  const char* notify = std::getenv("STALL_NOTIFY_FD");
  if (notify && !stalled.exchange(true)) {
    // Everything blocked until the wait: a signal sent as soon as the byte
    // is read must find the wait, not come before it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const int out = std::atoi(notify);
    const char byte = 1;
    if (write(out, &byte, 1) == 1) sigsuspend(&before);
    close(out);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return real_fsync(fd);
}
