#include "input/line_reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvantil {

namespace {
constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 18;
}  // namespace

long read_descriptor(int fd, char* dst, std::size_t cap, bool as_arrived) {
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd, dst + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A writer that keeps up (cat of a file: its next write is microseconds
    // away) still fills the buffer, so its lines go on in blocks of the
    // usual size; a slow one is waited for at most a millisecond.
    if (as_arrived && got < cap) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1) <= 0) break;
    }
  }
  return static_cast<long>(got);
}

bool arrives_as_sent(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
}

std::FILE* open_file(const char* path, const char* mode) {
  std::FILE* f = std::fopen(path, mode);
  if (!f && errno == ENOMEM) throw std::bad_alloc();
  return f;
}

LineReader::~LineReader() { std::free(bytes_); }

bool LineReader::take_buffered(std::string_view* line) {
  if (scanned_ == end_) return false;
  const void* nl = std::memchr(bytes_ + scanned_, '\n', end_ - scanned_);
  if (!nl) {
    // Remembers the searched part, so a line spanning several fills is not rescanned from its
    // start.
    scanned_ = end_;
    return false;
  }
  const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes_) + 1;
  *line = {bytes_ + begin_, stop - begin_};
  begin_ = scanned_ = stop;
  return true;
}

bool LineReader::take_tail(std::string_view* line) {
  // After a read fault the leftover may be a cut line, so it is dropped.
  const bool has_tail = begin_ < end_ && !damaged_;
  if (has_tail) *line = {bytes_ + begin_, end_ - begin_};
  begin_ = scanned_ = end_;
  return has_tail;
}

bool LineReader::fill(std::size_t limit) {
  if (eof_) return false;
  if (begin_ > 0) {
    // Only the unfinished line is left to keep; it moves to the front.
    std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  // Still full after the move: the buffer grows, for example from 262144 to 393216 bytes.
  if (end_ == capacity_) {
    // Growth by half: a long line ends up in at most 1.5 times its length,
    // and realloc moves big blocks by remapping them, not by copying.
    const std::size_t grown = capacity_ ? capacity_ + capacity_ / 2 : FIRST_CAPACITY;
    char* bigger = static_cast<char*>(std::realloc(bytes_, grown));
    if (!bigger) throw std::bad_alloc();
    bytes_ = bigger;
    capacity_ = grown;
  }
  const long got = read_(source_, bytes_ + end_, std::min(capacity_ - end_, limit));
  if (got <= 0) {
    eof_ = true;
    damaged_ = got < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

// Reads ahead without consuming lines; with 100 bytes held and 8192 asked, fill may add at most
// 8092.
bool LineReader::fault_within(std::size_t bytes) {
  while (!eof_ && end_ - begin_ < bytes) fill(bytes - (end_ - begin_));
  return damaged_ && end_ - begin_ < bytes;
}

}  // namespace orvantil
