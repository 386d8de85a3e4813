#include "input/line_reader.h"

#include <cstring>
#include <utility>

namespace orvantil {

namespace {
constexpr std::size_t kFirstCapacity = std::size_t{1} << 18;

void ensure(std::unique_ptr<char[]>* bytes, std::size_t* capacity, std::size_t need,
            std::size_t keep) {
  if (*capacity >= need) return;
  std::size_t grown = *capacity ? *capacity : kFirstCapacity;
  while (grown < need) grown *= 2;
  std::unique_ptr<char[]> bigger(new char[grown]);
  if (keep) std::memcpy(bigger.get(), bytes->get(), keep);
  *bytes = std::move(bigger);
  *capacity = grown;
}
}  // namespace

bool LineReader::fill() {
  if (eof_) return false;
  Buffer* buf = &buffers_[current_];
  const std::size_t tail = end_ - begin_;
  if (!moved_this_call_ && buf->capacity > 0) {
    // The unfinished line goes to the other buffer; this one keeps the line
    // handed out last time.
    Buffer& other = buffers_[1 - current_];
    ensure(&other.bytes, &other.capacity, tail < kFirstCapacity / 2 ? kFirstCapacity : 2 * tail, 0);
    if (tail) std::memcpy(other.bytes.get(), buf->bytes.get() + begin_, tail);
    current_ = 1 - current_;
    buf = &other;
    scanned_ -= begin_;
    begin_ = 0;
    end_ = tail;
    moved_this_call_ = true;
  } else if (begin_ > 0) {
    std::memmove(buf->bytes.get(), buf->bytes.get() + begin_, tail);
    scanned_ -= begin_;
    begin_ = 0;
    end_ = tail;
  }
  if (end_ == buf->capacity) ensure(&buf->bytes, &buf->capacity, end_ + 1, end_);
  long got = read_(source_, buf->bytes.get() + end_, buf->capacity - end_);
  if (got <= 0) {
    eof_ = true;
    damaged_ = got < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

bool LineReader::next(std::string_view* line) {
  moved_this_call_ = false;
  for (;;) {
    const char* base = buffers_[current_].bytes.get();
    if (scanned_ < end_) {
      const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_);
      if (nl) {
        std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
        *line = {base + begin_, stop - begin_};
        begin_ = scanned_ = stop;
        return true;
      }
      scanned_ = end_;
    }
    if (!fill()) break;
  }
  if (begin_ == end_ || damaged_) {
    begin_ = scanned_ = end_;
    return false;
  }
  *line = {buffers_[current_].bytes.get() + begin_, end_ - begin_};
  begin_ = scanned_ = end_;
  return true;
}

}  // namespace orvantil
