#include "input/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "base/text_util.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

constexpr long long kMillisecondNs = 1'000'000;
constexpr long long kFirstAfterNs = 500 * kMillisecondNs;
constexpr long long kUpdateEveryNs = 100 * kMillisecondNs;
constexpr int kDefaultColumns = 80;

struct Progress {
  std::atomic<int> enabled{-1};  // standard error is a terminal; decided at the first file
  long long next_draw_ns = 0;    // 0 until the first file of the run
  std::string name;              // of the current file, control bytes escaped
  std::uint64_t size = 0, done = 0;
  long long records_before = 0, records = 0;
  bool shown = false;
};
Progress progress;
// The thread that began the current file; only it touches progress.
std::atomic<std::thread::id> drawing_thread{};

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
  std::uint64_t tenths = (value * 10 + unit.bytes / 2) / unit.bytes;
  return grouped(tenths / 10) + "," + std::to_string(tenths % 10);
}

// Characters as the terminal counts them: UTF-8 continuation bytes take no column.
std::size_t columns_of(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The last `room` characters of text, "…" first when something was cut.
std::string tail_fitting(std::string_view text, std::size_t room) {
  if (columns_of(text) <= room) return std::string(text);
  if (room == 0) return {};
  std::size_t keep = room - 1, start = text.size();
  while (start > 0 && keep > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
  }
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "…" + std::string(text.substr(start));
}

void draw() {
  std::fflush(stdout);  // whatever came before stays above the line
  std::string text = progress_text(progress.name, progress.done, progress.size,
                                   progress.records_before + progress.records, terminal_columns());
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
  std::size_t fixed = columns_of(lead) + 2 + columns_of(figures);
  std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  std::size_t room = width > fixed ? width - fixed : 0;
  return lead + tail_fitting(name, room) + ": " + figures;
}

void progress_file_begin(const char* path, std::FILE* file) {
  drawing_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (progress.enabled < 0) progress.enabled = isatty(STDERR_FILENO);
  if (!progress.enabled) return;
  if (progress.next_draw_ns == 0) progress.next_draw_ns = monotonic_ns() + kFirstAfterNs;
  std::string escaped;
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
  if (drawing_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (progress.enabled != 1) return;
  progress.done = counters.bytes.load(std::memory_order_relaxed);
  progress.records = static_cast<long long>(counters.records.load(std::memory_order_relaxed));
  long long now = monotonic_ns();
  if (now < progress.next_draw_ns) return;
  draw();
  progress.next_draw_ns = now + kUpdateEveryNs;
}

void progress_file_end() {
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  progress.shown = false;
}

}  // namespace orvantil
