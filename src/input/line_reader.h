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

  // Next line with its line break when it has one; the view is valid until
  // the next call. A last line without a break is returned too, unless
  // the stream ended by damage: that tail is torn and dropped.
  bool next(std::string_view* line);

  // True once the stream has ended by damage.
  bool damaged() const { return damaged_; }

 private:
  bool fill();

  ReadFn read_;
  void* source_;
  std::unique_ptr<char[]> buf_{new char[std::size_t{1} << 18]};
  std::size_t capacity_ = std::size_t{1} << 18;
  std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool damaged_ = false;
};

}  // namespace orvantil
