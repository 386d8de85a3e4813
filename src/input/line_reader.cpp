#include "input/line_reader.h"

#include <cstring>

namespace orvantil {

bool LineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // one line fills the buffer
  long got = read_(source_, buf_.data() + end_, buf_.size() - end_);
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
      const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_);
      if (nl) {
        std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        *line = {buf_.data() + begin_, stop - begin_};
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
  *line = {buf_.data() + begin_, end_ - begin_};
  begin_ = scanned_ = end_;
  return true;
}

}  // namespace orvantil
