// Splits a byte stream into lines of any length, for plain and gzip input
// alike. The buffer doubles whenever one line fills it.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

namespace orvantil {

class LineReader {
 public:
  // Fills dst with up to cap bytes and returns their number; 0 means the
  // stream has ended cleanly, -1 that it ended by damage.
  using ReadFn = long (*)(void* source, char* dst, std::size_t cap);

  LineReader(ReadFn read, void* source) : read_(read), source_(source) {}

  // Next line with its line break when it has one. A last line without a
  // break is returned too, unless the stream ended by damage: that tail is
  // torn and dropped. The view stays valid through one more call, so a
  // caller may work one line behind.
  bool next(std::string_view* line);

  // True once the stream has ended by damage.
  bool damaged() const { return damaged_; }

 private:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };
  bool fill();

  ReadFn read_;
  void* source_;
  // Two buffers take turns: a refill moves the unfinished line into the
  // other one, so the line returned before stays where it is.
  Buffer buffers_[2];
  int current_ = 0;
  bool moved_this_call_ = false;
  std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool damaged_ = false;
};

}  // namespace orvantil
