// Splits a byte stream into lines of any length, for plain and gzip input
// alike. One buffer holds the unread bytes and grows when one line fills it,
// so a line costs little more than its own length while it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace orvantil {

// Up to cap bytes from descriptor fd, fewer only at its end: 0 at the end,
// -1 on a read error. Bypasses stdio, so a thread may wait in it while
// another ends the process. With as_arrived it returns once what has arrived
// is read and nothing more comes within a millisecond.
long read_descriptor(int fd, char* dst, std::size_t cap, bool as_arrived = false);

// True when fd is a pipe, FIFO, socket or terminal: bytes arrive there as
// their writer sends them, and a line must go on when it is complete, not
// when a buffer is full.
bool arrives_as_sent(int fd);

// std::fopen, except that memory running out throws std::bad_alloc: the run
// ends with the out-of-memory message instead of blaming the file.
std::FILE* open_file(const char* path, const char* mode);

class LineReader {
 public:
  // Fills dst with up to cap bytes and returns their number; 0 means the
  // stream has ended cleanly, -1 that it ended by a fault (damage, a read
  // error).
  using ReadFn = long (*)(void* source, char* dst, std::size_t cap);

  LineReader(ReadFn read, void* source) : read_(read), source_(source) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Next line with its line break when it has one. A last line without a
  // break is returned too, unless the stream ended by a fault: that tail is
  // torn and dropped. The view lives until the buffer is refilled; a call
  // that must refill runs before_refill() first, so a caller working one
  // line behind can finish with the line it holds. Throws std::bad_alloc
  // when the buffer cannot grow.
  template <class BeforeRefill>
  bool next(std::string_view* line, BeforeRefill&& before_refill) {
    while (!take_buffered(line)) {
      before_refill();
      if (!fill(SIZE_MAX)) return take_tail(line);
    }
    return true;
  }
  bool next(std::string_view* line) {
    return next(line, [] {});
  }

  // Reads on until bytes more than the current position are buffered or the
  // stream ends, and answers whether it ended by a fault less than bytes
  // past the position (a fault found only by the read after them is not).
  // Earlier views are gone; the lines read ahead are returned by next() as
  // usual.
  bool fault_within(std::size_t bytes);

  // True once the stream has ended by a fault.
  bool damaged() const { return damaged_; }

 private:
  bool take_buffered(std::string_view* line);
  bool take_tail(std::string_view* line);
  // Reads at most limit bytes after the buffered ones; false at the end.
  bool fill(std::size_t limit);

  ReadFn read_;
  void* source_;
  char* bytes_ = nullptr;  // malloc'd: growth by realloc need not copy a long line
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool damaged_ = false;
};

}  // namespace orvantil
