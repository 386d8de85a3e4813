// Shared helpers for the test suite: stdout capture, a fresh process state,
// temporary directories and a runner for the built binary.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orvantil::test {

// Runs f and returns everything it printed to stdout (through a temp file,
// so large outputs cannot block).
template <class F>
std::string capture_stdout(F&& f);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to name inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// Everything in an open stream from its start; the stream is closed.
std::string read_and_close(std::FILE* stream);

// Concatenates text_for(name) over the entries of dir, "." and ".."
// included, in the order the file system lists them: the order a directory
// scan follows, which differs between file systems.
std::string in_listing_order(const std::string& dir,
                             const std::function<std::string(const std::string&)>& text_for);

// gzip bytes of text, as one member.
std::string gzip_of(const std::string& text);

// gzip bytes of text (at most 65535 bytes) in one stored block: the first
// kStoredGzipHead + n bytes of the file carry exactly the first n of text.
std::string stored_gzip_of(const std::string& text);
inline constexpr std::size_t kStoredGzipHead = 15;  // member header 10, block header 5

// zlib's deflate of text with window_bits as deflateInit2 takes them: 31
// for a gzip member, -15 for raw deflate data.
std::string deflate_of(const std::string& text, int window_bits);

struct RunResult {
  std::string out;  // whole standard output
  int status;       // exit status, or -1 when the process did not exit normally
  std::string err;  // whole standard error
  int signal = 0;   // the signal that ended the process, if one did
};

// Runs the built binary in dir with args (argv[0] is "orvantil") and the
// given standard input, under TZ=UTC and LC_ALL=C. With unprivileged set, a
// run started as root drops to the user nobody first, so that permission
// bits (chmod 000) take effect as they do for the tool's real users.
RunResult run_orvantil(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& stdin_text = "", bool unprivileged = false);

// How run_orvantil_with starts the binary, for the tests of faults around it.
struct RunSetup {
  std::string stdin_text;
  std::string argv0 = "orvantil";
  bool unprivileged = false;
  // Standard output goes to this path (such as /dev/full) instead of being
  // captured, or, with broken_pipe, into a pipe whose reader has gone.
  std::string stdout_path;
  bool broken_pipe = false;
  std::vector<std::string> env;         // NAME=value, set for the run only
  unsigned long address_space_mib = 0;  // as `ulimit -v` sets it; 0: no limit
  // Open files at most, as `ulimit -n` sets it (0: no limit); the run then
  // inherits no descriptor but its standard three.
  unsigned long open_files = 0;
  // Runs the build without sanitizers: needed under an address-space limit
  // and for a library given in LD_PRELOAD.
  bool unsanitized = false;
  int umask = -1;                     // the child's umask; -1: this process's
  unsigned long file_size_limit = 0;  // bytes, as `ulimit -f` sets it; 0: no limit
  // Called with the child's pid while it runs, before the wait: for tests
  // that signal it or read what it writes into a FIFO.
  std::function<void(pid_t)> while_running;
};

RunResult run_orvantil_with(const std::string& dir, const std::vector<std::string>& args,
                            const RunSetup& setup);

// The library that makes reads fail, for LD_PRELOAD; see tests/shim/.
inline const char* read_fault_shim() { return READ_FAULT_SHIM; }
// The library that makes one allocation fail, for LD_PRELOAD; see tests/shim/.
inline const char* alloc_fault_shim() { return ALLOC_FAULT_SHIM; }
// The library that turns a listed file into a FIFO, for LD_PRELOAD; see tests/shim/.
inline const char* fifo_swap_shim() { return FIFO_SWAP_SHIM; }

// The library that holds the first fsync until a signal, for LD_PRELOAD;
// see tests/shim/.
inline const char* stall_shim() { return STALL_SHIM; }
// The library that makes opening one file fail, for LD_PRELOAD; see tests/shim/.
inline const char* open_fault_shim() { return OPEN_FAULT_SHIM; }

// Path of a file under the source tree (for examples/ and tests/golden/).
std::string source_path(const std::string& relative);

// Puts every module's process-wide state back: empty store (created anew),
// and whatever else later modules register in reset_process_state().
void reset_process_state();

// Base fixture: fresh state before each test, store released after.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Base fixture of a loader suite, run with the thread count its parameter
// gives whatever the machine's cores: one takes the serial loader, two the
// parallel one that stores parsed lines one by one, four the one that
// merges. Instantiate it over kLoaderThreads, named by thread_name.
class AtThreadCount : public StateTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override;
  void TearDown() override;
};
inline constexpr int kLoaderThreads[] = {1, 2, 4};
inline constexpr auto thread_name = [](const auto& info) {
  return "threads_" + std::to_string(info.param);
};

// Names the cases of INSTANTIATE_TEST_SUITE_P by their `name` member
// (letters, digits and '_' only), so that test lists say which case is which.
inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

// Loads lines (each given without its break) as a run of the program does:
// written to a file named source (a relative path) in a fresh directory and
// read from there by load_log_file, so the records name source as their
// file. What the store held before is replaced. Returns what the load
// printed.
std::string load_lines_for_test(const std::vector<std::string>& lines,
                                const std::string& source = "test.log");

// --- implementation of the template ---
std::string capture_begin(int* saved_fd, std::FILE** sink);
std::string capture_end(int saved_fd, std::FILE* sink);

template <class F>
std::string capture_stdout(F&& f) {
  int saved;
  std::FILE* sink;
  capture_begin(&saved, &sink);
  f();
  return capture_end(saved, sink);
}

}  // namespace orvantil::test
