// Interning of record texts: every distinct value is held once and named by
// a small id, so a million lines from a few hundred clients cost a few hundred
// copies of each address and user agent, not a million.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvantil {

class TextPool {
 public:
  // Id of text, adding it on first sight. Ids run from 0 in order of first sight.
  std::uint32_t intern(std::string_view text);
  std::string_view view(std::uint32_t id) const { return {starts_[id], lengths_[id]}; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(lengths_.size()); }
  // Bytes held for texts and index, for memory reports.
  std::size_t bytes_used() const;
  void clear();

 private:
  char* store_bytes(std::string_view text);
  void grow_slots();

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_left_ = 0;
  std::size_t block_bytes_ = 0;
  std::size_t last_block_ = 0;
  std::vector<const char*> starts_;
  std::vector<std::uint32_t> lengths_;
  std::vector<std::uint32_t> hashes_;
  std::vector<std::uint32_t> slots_;  // id + 1 per slot, 0 = empty; size is a power of two
};

std::uint64_t hash_text(std::string_view text);

}  // namespace orvantil
