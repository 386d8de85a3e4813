// The walk every export shares: the records that pass the filters, in load
// order, each formatted by a row writer and handed to one sink; on the
// worker pool when it runs, in pieces that are written as they are done.
#pragma once
#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/workers.h"
#include "filter/filter_set.h"
#include "report/interruption.h"
#include "store/entry_store.h"

namespace orvantil {

// A number as a row writes it, in decimal.
template <class Sink>
void put_number(Sink& out, int value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.write({digits, static_cast<std::size_t>(end - digits)});
}

// Rows in memory, formatted on the worker pool and written in order.
struct TextSink {
  std::string text;
  void put(char c) { text.push_back(c); }
  void write(std::string_view t) { text.append(t); }
};

// Row: default-constructible, with template <class S> void write(S&, int
// index) for record index; one per thread at work, so it may cache what it
// formats (an OriginCursor finds the records' origins in walk order).
// Sink: put(char), write(string_view), failed(). Stops at a failed write or
// a Ctrl-C in the console;
// returns the number of records written. Records first .. end - 1 only when
// given.
template <class Row, class Sink>
int write_passing_rows(Sink& out, int first = 0, int end = -1) {
  if (end < 0) end = total_entries;
  if (!parallel_enabled()) {
    Row row;
    FilterWalk walk;
    int written = 0;
    for (int i = first; i < end && !out.failed() && !interrupt_requested; ++i) {
      if (!walk.passes(i)) continue;
      row.write(out, i);
      ++written;
    }
    return written;
  }

  // Per piece about 0.3 MB of rows, in a string that may hold twice that;
  // a piece for each thread and two more in memory at once. Twice as many
  // pieces of twice the size held 23 MB more than the summary on a
  // streamed export of 5M lines at 12 threads.
  constexpr int kRecords = 1024;
  const int pieces = (end - first + kRecords - 1) / kRecords;
  const int window = thread_count() + 2;
  struct Piece {
    TextSink rows;
    int count = 0;
    bool done = false;  // under mutex once its task is queued
    std::exception_ptr error;
  };
  std::vector<Piece> ring(static_cast<std::size_t>(window));
  Mutex mutex;
  CondVar changed;
  // A walk caches verdicts over whole pools: one per thread at work, not
  // one per piece, with the row writer it formats with.
  struct Formatter {
    FilterWalk walk;
    Row row;
  };
  IdleObjects<Formatter> formatters;
  TaskGroup group;

  auto format = [&](int k) {
    Piece& p = ring[static_cast<std::size_t>(k % window)];
    try {
      std::unique_ptr<Formatter> f = formatters.take();
      const int piece_end = std::min(end, first + (k + 1) * kRecords);
      for (int i = first + k * kRecords; i < piece_end; ++i) {
        if (!f->walk.passes(i)) continue;
        f->row.write(p.rows, i);
        ++p.count;
      }
      formatters.give(std::move(f));
    } catch (...) {
      p.error = std::current_exception();
    }
    {
      MutexLock lock(mutex);
      p.done = true;
    }
    changed.notify_all();
  };
  auto start = [&](int k) {
    Piece& p = ring[static_cast<std::size_t>(k % window)];
    p.rows.text.clear();
    p.count = 0;
    p.done = false;
    group.run([&format, k] { format(k); });
  };

  for (int k = 0; k < std::min(window, pieces); ++k) start(k);
  int written = 0;
  std::exception_ptr error;
  for (int k = 0; k < pieces && !error && !out.failed() && !interrupt_requested; ++k) {
    Piece& p = ring[static_cast<std::size_t>(k % window)];
    {
      UniqueLock lock(mutex);
      wait_lending(lock, changed, [&] { return p.done; });
    }
    if (p.error) {
      error = p.error;
      break;
    }
    out.write(p.rows.text);
    if (!out.failed()) written += p.count;
    if (k + window < pieces) start(k + window);
  }
  group.wait();
  if (error) std::rethrow_exception(error);
  return written;
}

}  // namespace orvantil
