// Interning of record texts: every distinct value is held once and named by
// a small id, so a million lines from a few hundred clients cost a few hundred
// copies of each address and user agent, not a million.
#pragma once
#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvantil {

std::uint64_t hash_text(std::string_view text);

class TextPool {
 public:
  // Id of text, adding it on first sight. Ids run from 0 in order of first sight.
  std::uint32_t intern(std::string_view text) { return intern(text, hash_text(text)); }
  // The same with the text's hash_text() already known.
  std::uint32_t intern(std::string_view text, std::uint64_t hash);
  // Starts loading the slot a later intern(text, hash) will probe first, so
  // that several lookups of one line wait for memory together.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::string_view view(std::uint32_t id) const { return {texts_[id].start, texts_[id].length}; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }
  void clear();

 private:
  // Copies the id and the text into the blocks; returns where the text starts.
  char* store_bytes(std::uint32_t id, std::string_view text);
  void grow_slots();

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_left_ = 0;
  std::size_t last_block_ = 0;
  struct Text {
    const char* start;
    std::uint32_t length;
  };
  // Hash and length sit in the slot, so a probe touches a text's bytes only
  // when it is likely the one sought. The id is stored just before the bytes.
  struct Slot {
    const char* start;  // nullptr: empty slot
    std::uint32_t length;
    std::uint32_t hash;
  };
  std::vector<Text> texts_;
  std::vector<Slot> slots_;  // size is a power of two, at most half full
  // Logs repeat a value line after line: the last text found, checked first.
  std::uint32_t last_id_ = UINT32_MAX;
  Text last_{nullptr, 0};
};

}  // namespace orvantil
