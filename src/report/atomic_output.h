// An output file that replaces its name only once it is complete: written
// under a temporary name beside its target, synced, then renamed over it.
// A failed, interrupted or killed write leaves the old file as it was.
#pragma once
#include <cstdio>
#include <string>

namespace orvantil {

// One output at a time. While it is open, a signal that ends the process
// (SIGINT, SIGTERM, SIGHUP and the like, where their default holds) removes
// the temporary file first, and SIGPIPE and SIGXFSZ are ignored, so that a
// reader that has gone or a file-size limit fails a write instead of ending
// the process. The previous handling comes back when it is closed.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // abandons what was not committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Opens path for writing; false with errno set when nothing could be
  // opened. A symbolic link as path is followed: the file it leads to is
  // replaced. A target that exists and is not a regular file (a FIFO,
  // /dev/stdout) is opened itself and written in place. Otherwise the data
  // goes to a new file (mkstemp) in the target's directory, with the mode a
  // plain create would give (0666 less the umask). Prints nothing; throws
  // std::bad_alloc when memory runs out.
  bool open(const char* path);

  // The stream to write to, unbuffered is fine: the caller checks its writes.
  std::FILE* file() const { return file_; }

  // Flushes, syncs and closes the file; false when any of it failed.
  bool finish();

  // After finish: puts the file in place of the target. False when that
  // failed, and the temporary file is removed.
  bool commit();

  // Closes what is open and removes the temporary file; the target stays
  // as it was. Safe to call at any point and more than once.
  void abandon();

 private:
  bool open_file(const char* path);
  void release_signals();

  std::FILE* file_ = nullptr;
  std::string temp_;    // empty when written in place
  std::string target_;  // what the temporary file becomes
  bool signals_held_ = false;
};

// For a handler about to end the process by a signal: removes the open
// output's temporary file, if there is one. Async-signal-safe.
void remove_unfinished_output();

}  // namespace orvantil
