#include "report/listings.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "base/text_util.h"
#include "base/workers.h"
#include "filter/filter_set.h"
#include "report/interruption.h"

namespace orvantil {

namespace {

constexpr const char* kHeader =
    "IP-Adresse       | Methode | URL                    | Status | Bytes | User Agent        "
    "                   | Zeit             | Annotation\n";
// The time column's rule differs between the two listings; both are kept
// as users know them.
constexpr const char* kFilteredRule =
    "-----------------|---------|------------------------|--------|-------|-------------------"
    "-------------------|---------------------|--------------------\n";
constexpr const char* kAnnotatedRule =
    "-----------------|---------|------------------------|--------|-------|-------------------"
    "-------------------|------------------|--------------------\n";

// printf takes the precision of "%.*s" as an int. The precision also bounds the read, since a view
// need not end in a null byte.
int len(std::string_view s) { return static_cast<int>(s.size()); }

}  // namespace

void print_listing_row(const LogEntry& e, std::string_view annotation, ListingStyle style) {
  // Log texts reach the terminal with their control bytes escaped; the
  // buffers are touched only for a text that holds one.
  std::string ip_buf, method_buf, url_buf, agent_buf;
  // Four separate buffers, because all four views are still in use in the one printf below and an
  // escaped text may live in its buffer.
  std::string_view ip = escape_control(e.ip_address(), &ip_buf),
                   method = escape_control(e.method(), &method_buf),
                   url = escape_control(e.url_path(), &url_buf),
                   agent = escape_control(e.user_agent(), &agent_buf);
  const DateTime t = e.time();
  // Widths are minimums: long values are printed whole and push the row right.
  std::printf("%-16.*s | %-7.*s | %-22.*s | %-6d | %-5d | %-36.*s | %02d.%02d.%d %02d:%02d:%02d | ",
              len(ip), ip.data(), len(method), method.data(), len(url), url.data(), e.status_code(),
              e.bytes_sent, len(agent), agent.data(), t.day, t.month, t.year, t.hour, t.minute,
              t.second);
  // Filtered rows right-align the annotation in 31 columns, annotated rows left-align it and pad
  // with blanks to 18.
  if (style == ListingStyle::filtered) {
    std::printf("%31.*s\n", len(annotation), annotation.data());
  } else {
    std::printf("%-18.*s\n", len(annotation), annotation.data());
  }
}

namespace {

// Records are judged a window at a time and printed in store order from a
// bitmap. The first window is a piece per thread, judged on the pool, so
// that a preview that fills early judges little; windows then double, up to
// 1Mi records, while few of their records are printed. After a window with
// a row per 256 records or more the printing is the work and the judging,
// under verdicts the status screen's count has decided, the least of it:
// the next windows are 16Ki records (640 KiB, within a core's cache),
// judged on the calling thread, which then prints records it has just
// read. Judged on other cores, each printed record was a cache miss: the
// annotated listing of 213,540 rows of the realistic 5M took 118 instead of
// 101 ms at two threads.
constexpr int kMostRecords = 1 << 20;
constexpr int kPrintingWindow = 1 << 14;
constexpr int kRecordsPerRow = 256;  // or fewer: the printing is the work
// Rows between asking for a record and printing it: the rows of a window
// are records far apart, which the hardware does not fetch ahead.
constexpr std::size_t kAhead = 8;

// Bit i - first of marks set when record i is to be shown, for i in
// first .. end - 1: shown(i, n) gives the bits of records i .. i + n - 1.
template <class Shown>
void mark_shown(int first, int end, const Shown& shown, std::vector<std::uint64_t>* marks,
                std::size_t threads) {
  marks->assign(static_cast<std::size_t>(end - first + 63) / 64, 0);
  // Pieces are whole words of the bitmap, so no two threads write one.
  const int piece = walk_piece_records();
  const int pieces = (end - first + piece - 1) / piece;
  parallel_for(
      static_cast<std::size_t>(pieces),
      [&](std::size_t k) {
        const int from = first + static_cast<int>(k) * piece;
        const int to = std::min(end, from + piece);
        for (int i = from; i < to; i += 64) {
          (*marks)[static_cast<std::size_t>(i - first) / 64] = shown(i, std::min(64, to - i));
        }
      },
      threads);
}

// Prints the row of every record shown marks, in store order, until
// limit rows (0: no limit) or a Ctrl-C; returns the rows printed.
template <class Shown>
int print_rows(const Shown& shown, int limit, ListingStyle style) {
  int printed = 0;
  std::vector<std::uint64_t> marks;
  std::vector<int> shown_here;  // records of the window to print
  bool printing = false;        // the last window was one of many rows
  for (int first = 0, end = 0, window = walk_piece_records() * thread_count();
       first < total_entries; first = end) {
    if (interrupt_requested) return printed;
    end = first + std::min(window, total_entries - first);
    mark_shown(first, end, shown, &marks, printing ? 1 : SIZE_MAX);
    const int before = printed;
    shown_here.clear();
    for (std::size_t w = 0; w < marks.size(); ++w) {
      for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        shown_here.push_back(first + static_cast<int>(w) * 64 + std::countr_zero(bits));
      }
    }
    for (std::size_t r = 0; r < shown_here.size(); ++r) {
      if (interrupt_requested) return printed;
      if (r + kAhead < shown_here.size()) __builtin_prefetch(&all_entries[shown_here[r + kAhead]]);
      const int i = shown_here[r];
      print_listing_row(all_entries[i], annotation_text(all_entries.labels(i)), style);
      if (++printed == limit) return printed;
    }
    printing = (printed - before) * kRecordsPerRow >= end - first;
    window = printing ? kPrintingWindow : std::min(2 * window, kMostRecords);
  }
  return printed;
}

}  // namespace

void show_filtered_entries(int limit) {
  std::fputs("\nLOGDATEN:\n", stdout);
  std::fputs(kHeader, stdout);
  std::fputs(kFilteredRule, stdout);
  const FilterWalk walk;
  const int shown = print_rows([&walk](int i, int n) { return walk.passing_bits(i, low_bits(n)); },
                               limit, ListingStyle::filtered);
  if (report_interrupted()) return;
  if (limit != 0) {
    std::printf("\nInsgesamt %d Einträge in der Vorschau.\n", shown);
  } else {
    std::printf("\nInsgesamt %d Einträge gefunden.\n", shown);
  }
  if (shown == 0) std::fputs("Keine Einträge gefunden, die dem Filter entsprechen.\n", stdout);
}

void show_annotated_entries() {
  std::fputs("\nLOGEINTRÄGE MIT ANNOTATION\n", stdout);
  std::fputs(kHeader, stdout);
  std::fputs(kAnnotatedRule, stdout);
  const FilterWalk walk;
  const int shown = print_rows(
      [&walk](int i, int n) {
        std::uint64_t annotated = 0;
        for (int k = 0; k < n; ++k) {
          annotated |= static_cast<std::uint64_t>(all_entries.labels(i + k) != 0) << k;
        }
        return walk.passing_bits(i, annotated);
      },
      0, ListingStyle::annotated);
  if (report_interrupted()) return;
  if (shown > 0) {
    std::printf("\nInsgesamt %d annotierte Einträge angezeigt.\n", shown);
  } else {
    std::fputs("Keine annotierten Einträge gefunden, die dem Filter entsprechen.\n", stdout);
  }
}

}  // namespace orvantil
