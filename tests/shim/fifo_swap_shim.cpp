// Preloaded into the tool (LD_PRELOAD) by the tests of an entry that
// changes between a directory's listing and its open: once the tool has
// listed a directory and closes it, the file FIFO_SWAP_PATH becomes a FIFO,
// and a writer waits to hand it FIFO_SWAP_LINE. A tool that opens the FIFO
// as a log loads that line, or blocks until a writer comes.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> swapped{false};

void swap_to_fifo(const char* path) {
  if (unlink(path) != 0 || mkfifo(path, 0644) != 0) _exit(90);
  if (fork() != 0) return;
  // The writer: it opens once a reader has, writes and goes. Should no
  // reader come, it is gone after a while instead of staying behind.
  alarm(60);
  const int fd = open(path, O_WRONLY);
  const char* line = std::getenv("FIFO_SWAP_LINE");
  if (fd >= 0 && line) {
    const ssize_t n = write(fd, line, std::strlen(line));
    (void)n;
  }
  _exit(0);
}
}  // namespace

extern "C" int closedir(DIR* dir) {
  using Closedir = int (*)(DIR*);
  static const auto real_closedir = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
  const int rc = real_closedir(dir);
  const char* path = std::getenv("FIFO_SWAP_PATH");
  if (path && !swapped.exchange(true)) swap_to_fifo(path);
  return rc;
}
