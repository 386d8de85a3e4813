#include "input/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <wchar.h>

#include <ctime>
#include <thread>
#include <vector>

#include "base/text_util.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

constexpr long long kMillisecondNs = 1'000'000;
constexpr long long kFirstAfterNs = 500 * kMillisecondNs;
constexpr long long kUpdateEveryNs = 100 * kMillisecondNs;
constexpr int kDefaultColumns = 80;
constexpr std::size_t kNameLeast = 8;  // columns of a name before the figures are cut

struct Progress {
  // -1 is undecided, 0 no, 1 yes; atomic because progress_wanted reads it without a thread check.
  std::atomic<int> enabled{-1};  // standard error is a terminal; decided at the first file
  long long next_draw_ns = 0;    // 0 until the first file of the run
  std::string name;              // of the current file, control bytes escaped
  std::uint64_t size = 0, done = 0;
  long long records_before = 0, records = 0;
  // True while a drawn line stands on the terminal, so progress_file_end writes nothing when no
  // draw happened.
  bool shown = false;
};
Progress progress;
// The thread that began the current file; only it touches progress.
std::atomic<std::thread::id> drawing_thread{};

// Monotonic, so setting the system clock neither stalls the line nor rushes it.
long long monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int terminal_columns() {
  winsize w;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return kDefaultColumns;
}

// 1234567 as "1.234.567".
std::string grouped(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: 1234567 gets one at i = 1 and i
    // = 4. The i > 0 test keeps 123456 from starting with a dot.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

struct Unit {
  std::uint64_t bytes;
  const char* name;
};

// The largest binary unit that value reaches, bytes at least.
Unit unit_for(std::uint64_t value) {
  static constexpr Unit kUnits[] = {{std::uint64_t{1} << 40, "TiB"},
                                    {std::uint64_t{1} << 30, "GiB"},
                                    {std::uint64_t{1} << 20, "MiB"},
                                    {std::uint64_t{1} << 10, "KiB"}};
  for (const Unit& u : kUnits) {
    if (value >= u.bytes) return u;
  }
  return {1, "B"};
}

// value in unit with one decimal and a decimal comma; bytes as a whole number.
std::string in_unit(std::uint64_t value, Unit unit) {
  if (unit.bytes == 1) return grouped(value);
  // Rounds before splitting, so a carry reaches the whole part: 2000 bytes in KiB give 20512 /
  // 1024 = 20 tenths, "2,0".
  std::uint64_t tenths = (value * 10 + unit.bytes / 2) / unit.bytes;
  return grouped(tenths / 10) + "," + std::to_string(tenths % 10);
}

// The code point that starts at text[*at], which is moved past it; a byte
// that starts no valid UTF-8 character counts as one of its own (-1).
long decode_at(std::string_view text, std::size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 1 || length == 0 || *at + length > text.size()) {
    *at += 1;
    return length == 1 ? lead : -1;
  }
  long code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) {
      *at += 1;
      return -1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  *at += length;
  return code;
}

// Columns of one character at the terminal: wide ones take two, combining
// marks none. The locale of the process is not asked, since it is C here.
int columns_of(long code) {
  if (code < 0x80) return 1;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return 1;
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(code));
  uselocale(previous);
  return width < 0 ? 1 : width;
}

std::size_t columns_of(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();)
    n += static_cast<std::size_t>(columns_of(decode_at(text, &at)));
  return n;
}

// The longest start of text that takes at most room columns.
std::string_view head_fitting(std::string_view text, std::size_t room) {
  std::size_t used = 0, at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const auto width = static_cast<std::size_t>(columns_of(decode_at(text, &next)));
    if (used + width > room) break;
    used += width;
    at = next;
  }
  return text.substr(0, at);
}

// The last characters of text within room columns, "…" first when something
// was cut.
std::string tail_fitting(std::string_view text, std::size_t room) {
  if (columns_of(text) <= room) return std::string(text);
  if (room == 0) return {};
  // Character starts, so the tail is taken whole characters at a time.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    decode_at(text, &at);
  }
  std::size_t used = 1, start = text.size();  // "…" takes one
  for (std::size_t i = starts.size(); i-- > 0;) {
    std::size_t end = starts[i];
    const auto width = static_cast<std::size_t>(columns_of(decode_at(text, &end)));
    if (used + width > room) break;
    used += width;
    start = starts[i];
  }
  return "…" + std::string(text.substr(start));
}

void draw() {
  std::fflush(stdout);  // whatever came before stays above the line
  std::string text = progress_text(progress.name, progress.done, progress.size,
                                   progress.records_before + progress.records, terminal_columns());
  if (text.empty()) {  // a terminal too narrow for any of it
    progress_file_end();
    return;
  }
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  progress.shown = true;
}

}  // namespace

std::string progress_text(std::string_view name, std::uint64_t done, std::uint64_t size,
                          long long records, int columns) {
  std::string figures;
  if (size > 0) {
    Unit unit = unit_for(size);
    std::uint64_t percent = done >= size ? 100 : done * 100 / size;
    figures = in_unit(done, unit) + " von " + in_unit(size, unit) + " " + unit.name + " (" +
              std::to_string(percent) + " %)";
  } else {
    Unit unit = unit_for(done);
    figures = in_unit(done, unit) + " " + unit.name + " gelesen";
  }
  figures += ", " + grouped(records < 0 ? 0 : static_cast<unsigned long long>(records)) +
             " Einträge";
  const std::string lead = "Lade ";
  const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  const std::size_t fixed = columns_of(lead) + 2 + columns_of(figures);
  // The name gives way first, down to a few columns; then the figures' tail.
  const std::size_t name_columns = columns_of(name);
  const std::size_t name_least = name_columns < kNameLeast ? name_columns : kNameLeast;
  const std::size_t room = width > fixed + name_least ? width - fixed : name_least;
  std::string line = lead + tail_fitting(name, room) + ": ";
  if (columns_of(line) >= width) return {};  // not even one figure fits
  line += figures;
  return std::string(head_fitting(line, width));
}

void progress_file_begin(const char* path, std::FILE* file) {
  drawing_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (progress.enabled < 0) progress.enabled = isatty(STDERR_FILENO);
  if (!progress.enabled) return;
  // Set once per run, not per file, so many short files together still reach the first draw.
  if (progress.next_draw_ns == 0) progress.next_draw_ns = monotonic_ns() + kFirstAfterNs;
  std::string escaped;
  // Copies the view, which may point into the local buffer.
  progress.name.assign(escape_control(path, &escaped));
  struct stat st;
  const int got = file ? fstat(fileno(file), &st) : stat(path, &st);
  progress.size = got == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  progress.done = 0;
  progress.records_before = total_entries;
  progress.records = 0;
}

bool progress_wanted() { return progress.enabled == 1; }

void progress_update(const FileProgress& counters) {
  // Must come first: the fields below are plain data owned by the drawing thread.
  if (drawing_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (progress.enabled != 1) return;
  progress.done = counters.bytes.load(std::memory_order_relaxed);
  progress.records = static_cast<long long>(counters.records.load(std::memory_order_relaxed));
  long long now = monotonic_ns();
  if (now < progress.next_draw_ns) return;
  draw();
  // Counted from now, not from the old deadline, so a late call causes no burst of catch-up draws.
  progress.next_draw_ns = now + kUpdateEveryNs;
}

void progress_file_end() {
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  progress.shown = false;
}

}  // namespace orvantil
