/*
 * Gives tests two ways to exercise the program. Inside the test process, stdout is diverted at
 * descriptor level, global state is reset around each fixture, and log lines go through the loader
 * by way of a real file. Outside it, the built binary runs as a child: every string, pointer and
 * descriptor it needs is prepared first, the child applies its limits and execs, and the parent
 * waits before reading the output files back. Temporary directories carry the files for both ways,
 * and the gzip builders supply compressed input.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "annotate/annotator.h"
#include "base/diagnostics.h"
#include "base/workers.h"
#include "filter/filter_set.h"
#include "input/log_format.h"
#include "input/log_loader.h"
#include "input/skipped_lines.h"
#include "report/csv_export.h"
#include "store/entry_store.h"

namespace orvantil::test {

std::string capture_begin(int* saved_fd, std::FILE** sink) {
  // Text already buffered belongs to the old stdout, so it has to leave before descriptor 1
  // changes.
  std::fflush(stdout);
  *sink = std::tmpfile();
  *saved_fd = dup(1);
  // Redirecting the descriptor rather than the stream also catches output that bypasses stdio,
  // such as a direct write to 1.
  dup2(fileno(*sink), 1);
  return {};
}

std::string capture_end(int saved_fd, std::FILE* sink) {
  // Must come before descriptor 1 is restored, or the tail of the captured text would go to the
  // real stdout.
  std::fflush(stdout);
  dup2(saved_fd, 1);
  close(saved_fd);
  return read_and_close(sink);
}

std::string read_and_close(std::FILE* stream) {
  // A sink from capture_begin shares its file offset with descriptor 1, so after the captured
  // writes it stands at the end.
  std::rewind(stream);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) out.append(buf, n);
  std::fclose(stream);
  return out;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/orvantil-test-XXXXXX";
  // mkdtemp fills in the X's in place and returns the same array, which is why tmpl is writable
  // and path_ takes a copy.
  const char* made = mkdtemp(tmpl);
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string full = file(name);
  // Lets name contain subdirectories: "a/b.log" creates a first.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string in_listing_order(const std::string& dir,
                             const std::function<std::string(const std::string&)>& text_for) {
  std::string out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) out += text_for(e->d_name);
  closedir(d);
  return out;
}

std::string gzip_of(const std::string& text) { return deflate_of(text, 31); }

std::string stored_gzip_of(const std::string& text) {
  // A stored block gives its length in 16 bits, so longer text would not fit in one.
  if (text.size() > 0xFFFF) std::abort();
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  };
  const auto n = static_cast<std::uint32_t>(text.size());
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // ID, deflate, no flags, no time, no extra flags, Unix; then a final stored block.
  std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01", 11);
  // The length is followed by its complement, then the text, its CRC and its size, all
  // little-endian. For "hello", n is 5: the lengths are 05 00 and FA FF, and the member takes 15 +
  // 5 + 8 = 28 bytes.
  return member + le(n, 2) + le(n ^ 0xFFFF, 2) + text + le(crc, 4) + le(n, 4);
}

std::string deflate_of(const std::string& text, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  // The output is sized for the worst case because deflate is called once with Z_FINISH; anything
  // short of Z_STREAM_END aborts. The unused tail is cut off by total_out afterwards.
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

namespace {

// What the child of run_orvantil_with does before it execs, all made
// beforehand: until then it shares the parent's memory.
struct ChildPlan {
  const char* dir = nullptr;
  int in = -1, out = -1, err = -1;
  bool drop_root = false;
  rlim_t address_space = 0;  // 0: no limit
  rlim_t file_size = 0;      // 0: no limit
  int umask = -1;
  rlim_t open_files = 0;  // 0: no limit
  const char* binary = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
};

// Runs on the parent's memory, so it leaves through _exit, which skips exit handlers and stdio
// flushing. A failed step shows up as RunResult::status: 127 for directory, descriptors or exec,
// 126 for dropping root, 125 for a limit.
[[noreturn]] void exec_child(const ChildPlan& p) {
  if (chdir(p.dir) != 0) _exit(127);
  // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while the
  // originals close.
  if (dup2(p.in, 0) < 0 || dup2(p.out, 1) < 0 || dup2(p.err, 2) < 0) _exit(127);
  if (p.drop_root) {
    constexpr uid_t kNobody = 65534;
    // Groups go first: once setuid has given up root, the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
  }
  if (p.open_files) {
    // What the test process holds open must not eat into the limit.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = p.open_files;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
  }
  // A test runner may ignore SIGPIPE, or SIGHUP under nohup; the tool's
  // users' shells do not.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across exec, so they have to be reset here. Dispositions are not
  // shared with the parent, which keeps its own.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &dfl, nullptr);
  if (p.umask >= 0) umask(static_cast<mode_t>(p.umask));
  if (p.file_size) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = p.file_size;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  // Last: this process still runs the sanitized tests' allocator.
  if (p.address_space) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = p.address_space;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
  }
  execve(p.binary, p.argv, p.envp);
  _exit(127);
}

// vfork, not fork: copying a sanitized test process's page tables made a
// run cost 20 ms of system time.
pid_t start_child(const ChildPlan& plan) {
  // The parent is suspended until the child execs or exits, so the plan and all it points to stay
  // valid. exec_child must not return, since the child is using this very stack frame.
  const pid_t pid = vfork();
  if (pid == 0) exec_child(plan);
  return pid;
}

}  // namespace

RunResult run_orvantil(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& stdin_text, bool unprivileged) {
  RunSetup setup;
  setup.stdin_text = stdin_text;
  setup.unprivileged = unprivileged;
  return run_orvantil_with(dir, args, setup);
}

RunResult run_orvantil_with(const std::string& dir, const std::vector<std::string>& args,
                            const RunSetup& setup) {
  // Kept apart from dir so that the stdin, stdout and stderr files don't appear among the files
  // the binary sees there.
  TempDir io;
  std::string in_path = io.write("stdin", setup.stdin_text);
  std::string out_path = setup.stdout_path.empty() ? io.file("stdout") : setup.stdout_path;
  std::string err_path = io.file("stderr");
  // In a build without sanitizers both names are the same binary.
  // NOLINTNEXTLINE(bugprone-branch-clone)
  std::string binary = setup.unsanitized ? ORVANTIL_UNSANITIZED_BIN : ORVANTIL_BIN;
  const bool drop_root = setup.unprivileged && geteuid() == 0;
  if (drop_root) {
    // nobody may not reach the build tree (a checkout under /root): run a copy.
    std::string copy = io.file("orvantil");
    std::filesystem::copy_file(binary, copy);
    binary = copy;
    // mkdtemp makes the directory with mode 0700, which would keep nobody from reaching the copy.
    chmod(io.path().c_str(), 0755);
    chmod(binary.c_str(), 0755);
  }
  // The reading end is closed before the child starts, so its first write
  // meets a pipe without a reader whatever the timing.
  int pipe_write = -1;
  if (setup.broken_pipe) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    close(ends[0]);
    pipe_write = ends[1];
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(setup.argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is made here: the child below shares this process's
  // memory until it execs and may only make system calls.
  std::vector<std::string> assignments = {"TZ=UTC", "LC_ALL=C"};
  assignments.insert(assignments.end(), setup.env.begin(), setup.env.end());
  std::vector<std::string> kept;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto named = [&](const std::string& a) {
      // Compares names up to and including the '=': an inherited "TZ=CET" is dropped in favour of
      // "TZ=UTC", but "TZDIR=/x" is kept.
      return entry.substr(0, entry.find('=') + 1) == a.substr(0, a.find('=') + 1);
    };
    if (std::none_of(assignments.begin(), assignments.end(), named)) kept.emplace_back(entry);
  }
  // These pointers refer into kept and assignments, so neither vector may change from here until
  // the exec.
  std::vector<char*> envp;
  for (auto& e : kept) envp.push_back(e.data());
  for (auto& e : assignments) envp.push_back(e.data());
  envp.push_back(nullptr);
  ChildPlan plan;
  plan.dir = dir.c_str();
  // Opened before the child drops root, so an unprivileged run can use these files despite their
  // owner and mode.
  plan.in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  plan.out = setup.broken_pipe
                 ? pipe_write
                 : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  plan.err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (plan.in < 0 || plan.out < 0 || plan.err < 0) std::abort();
  plan.drop_root = drop_root;
  // MiB to bytes: 64 becomes 67108864, and 0 stays 0, meaning no limit.
  plan.address_space = static_cast<rlim_t>(setup.address_space_mib) << 20;
  plan.file_size = static_cast<rlim_t>(setup.file_size_limit);
  plan.umask = setup.umask;
  plan.open_files = static_cast<rlim_t>(setup.open_files);
  plan.binary = binary.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  std::fflush(stdout);
  const pid_t pid = start_child(plan);
  // Closed before while_running, so that when stdout is a FIFO the parent holds no write end that
  // would keep its reader from seeing the end.
  close(plan.in);
  close(plan.out);
  close(plan.err);
  if (setup.while_running) setup.while_running(pid);
  int wstatus = 0;
  // The output files are complete once the child has ended, so they are read after this.
  waitpid(pid, &wstatus, 0);
  RunResult result;
  result.out = setup.stdout_path.empty() && !setup.broken_pipe ? read_file(out_path) : "";
  // A child killed by SIGPIPE gives status -1 and signal 13; one that exits with 2 gives status 2
  // and signal 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.err = read_file(err_path);
  std::fputs(result.err.c_str(), stderr);  // a sanitizer's report stays in the test log
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

std::string source_path(const std::string& relative) {
  return std::string(ORVANTIL_SOURCE_DIR) + "/" + relative;
}

void reset_process_state() {
  cleanup_memory();
  flag_verbose = 0;
  suspicious_patterns_count = 0;
  reset_filters();
  set_active_log_format(nullptr);
  set_skip_invalid(false);
  set_export_format(ExportFormat::csv);
}

void StateTest::SetUp() {
  // The capture's result is dropped, which keeps anything printed by the reset and allocation out
  // of the test's output.
  capture_stdout([] {
    reset_process_state();
    allocate_initial_memory();
  });
}

void StateTest::TearDown() {
  capture_stdout([] { reset_process_state(); });
}

void AtThreadCount::SetUp() {
  // Set before the base fixture builds the state and put to 0 after the base has torn it down, so
  // the count covers the whole test.
  set_thread_count(GetParam());
  StateTest::SetUp();
}

void AtThreadCount::TearDown() {
  StateTest::TearDown();
  set_thread_count(0);
}

std::string load_lines_for_test(const std::vector<std::string>& lines, const std::string& source) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  TempDir dir;
  dir.write(source, text);
  // The working directory belongs to the whole process. It is restored before dir is destroyed, or
  // later code would run in a deleted directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string out = capture_stdout([&] { load_log_file(source.c_str()); });
  std::filesystem::current_path(before);
  return out;
}

}  // namespace orvantil::test
