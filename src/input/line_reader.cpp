#include "input/line_reader.h"

#include <cstring>
#include <utility>

namespace orvantil {

bool LineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {  // one line fills the buffer
    std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    capacity_ *= 2;
  }
  long got = read_(source_, buf_.get() + end_, capacity_ - end_);
  if (got <= 0) {
    eof_ = true;
    damaged_ = got < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

bool LineReader::next(std::string_view* line) {
  for (;;) {
    if (scanned_ < end_) {
      const void* nl = std::memchr(buf_.get() + scanned_, '\n', end_ - scanned_);
      if (nl) {
        std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
        *line = {buf_.get() + begin_, stop - begin_};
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
  *line = {buf_.get() + begin_, end_ - begin_};
  begin_ = scanned_ = end_;
  return true;
}

}  // namespace orvantil
