#include "report/atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

namespace orvantil {

namespace {

// The temporary file's name where a signal handler can read it.
char pending_path[PATH_MAX];
volatile std::sig_atomic_t pending = 0;

// Signals whose default ends the process, and those that would end it on a
// write (a reader gone, a file-size limit) where a failed write is wanted.
struct Held {
  int signal;
  bool ends;  // else ignored while held
  bool replaced = false;
  struct sigaction previous {};
};
Held held[] = {{SIGHUP, true},  {SIGINT, true},  {SIGQUIT, true},  {SIGTERM, true}, {SIGUSR1, true},
               {SIGUSR2, true}, {SIGALRM, true}, {SIGPIPE, false}, {SIGXFSZ, false}};

// SA_RESETHAND has put the default back and SA_NODEFER lets it act at once.
void on_ending_signal(int sig) {
  remove_unfinished_output();
  raise(sig);
}

// Only a signal left to its default is taken over: one that is ignored
// stays ignored, and one that someone handles (the console's Ctrl-C) is
// theirs, who call remove_unfinished_output themselves.
void hold_signals() {
  for (Held& h : held) {
    h.replaced = false;
    struct sigaction current;
    if (sigaction(h.signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = h.ends ? on_ending_signal : SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = h.ends ? static_cast<int>(SA_RESETHAND | SA_NODEFER) : 0;
    h.replaced = sigaction(h.signal, &action, &h.previous) == 0;
  }
}

// The name a link leads to, over any number of links up to the system's
// limit; a name that is no link (or does not exist yet) is its own end.
bool follow_links(std::string path, std::string* out) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = std::move(path);
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) == sizeof link) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    std::string next(link, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    path = std::move(next);
  }
  errno = ELOOP;
  return false;
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void remove_unfinished_output() {
  if (pending) unlink(pending_path);
}

AtomicOutput::~AtomicOutput() { abandon(); }

bool AtomicOutput::open(const char* path) {
  if (open_file(path)) return true;
  // Exhaustion has one answer in the run, the fatal end with its message.
  if (errno == ENOMEM) throw std::bad_alloc();
  return false;
}

bool AtomicOutput::open_file(const char* path) {
  abandon();
  std::string target;
  if (!follow_links(path, &target)) return false;
  hold_signals();
  signals_held_ = true;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    file_ = std::fopen(target.c_str(), "w");
    if (file_) return true;
    const int err = errno;
    release_signals();
    errno = err;
    return false;
  }
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temp = target.substr(0, base) + "." + target.substr(base) + ".XXXXXX";
  if (temp.size() >= sizeof pending_path) {
    release_signals();
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(pending_path, temp.c_str(), temp.size() + 1);
  // Armed before the file exists, so no signal can come between its
  // creation and the handler knowing it.
  pending = 1;
  const int fd = mkstemp(pending_path);
  if (fd < 0) {
    const int err = errno;
    pending = 0;
    release_signals();
    errno = err;
    return false;
  }
  temp_ = pending_path;
  target_ = std::move(target);
  if (fchmod(fd, creation_mode()) != 0 || !(file_ = fdopen(fd, "w"))) {
    const int err = errno;
    if (!file_) close(fd);
    abandon();
    errno = err;
    return false;
  }
  return true;
}

bool AtomicOutput::finish() {
  if (!file_) return false;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // A FIFO or a device written in place has nothing to sync.
  if (ok && !temp_.empty() && fsync(fileno(file_)) != 0) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (!ok) abandon();
  return ok;
}

bool AtomicOutput::commit() {
  if (file_) return false;  // not finished
  if (!temp_.empty()) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      abandon();
      return false;
    }
    pending = 0;
    temp_.clear();
  }
  release_signals();
  return true;
}

void AtomicOutput::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    // Removed before the handler forgets it: a signal in between finds
    // nothing left to remove, never a file left behind.
    unlink(temp_.c_str());
    pending = 0;
    temp_.clear();
  }
  release_signals();
}

void AtomicOutput::release_signals() {
  if (!signals_held_) return;
  signals_held_ = false;
  for (Held& h : held) {
    if (h.replaced) sigaction(h.signal, &h.previous, nullptr);
    h.replaced = false;
  }
}

}  // namespace orvantil
