#include "store/text_pool.h"

#include <algorithm>
#include <cstring>

namespace orvantil {

namespace {
// Blocks start small and double up to 1 MiB: a short log costs a few KiB per
// pool, a long one allocates rarely.
constexpr std::size_t kFirstBlockBytes = 1 << 12;
constexpr std::size_t kMaxBlockBytes = 1 << 20;
}

std::uint64_t hash_text(std::string_view text) {
  // 8 bytes per step with a multiply-xorshift mix: fast on long URLs, and
  // good enough for an open-addressing table that compares the text anyway.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xFF51AFD7ED558CCDULL);
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  h = (h ^ w) * 0x94D049BB133111EBULL;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return h;
}

char* TextPool::store_bytes(std::string_view text) {
  // A real address even for the empty text: memcmp and views never see null.
  static char empty[1] = {'\0'};
  if (text.empty()) return empty;
  if (text.size() > free_left_) {
    std::size_t next = last_block_ ? std::min(kMaxBlockBytes, 2 * last_block_) : kFirstBlockBytes;
    bool alone = text.size() > next / 4;
    std::size_t want = alone ? text.size() : next;
    blocks_.emplace_back(new char[want]);
    block_bytes_ += want;
    if (!alone) {
      last_block_ = want;
      free_ = blocks_.back().get();
      free_left_ = want;
    } else {
      // A long text gets a block of its own; the current block stays open.
      char* own = blocks_.back().get();
      std::memcpy(own, text.data(), text.size());
      return own;
    }
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  free_left_ -= text.size();
  return at;
}

void TextPool::grow_slots() {
  std::size_t n = slots_.empty() ? 1024 : slots_.size() * 2;
  std::vector<std::uint32_t> fresh(n, 0);
  std::size_t mask = n - 1;
  for (std::uint32_t id = 0; id < lengths_.size(); ++id) {
    std::size_t i = hashes_[id] & mask;
    while (fresh[i] != 0) i = (i + 1) & mask;
    fresh[i] = id + 1;
  }
  slots_.swap(fresh);
}

std::uint32_t TextPool::intern(std::string_view text) {
  if ((lengths_.size() + 1) * 2 > slots_.size()) grow_slots();
  std::uint32_t h = static_cast<std::uint32_t>(hash_text(text));
  std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (std::uint32_t slot = slots_[i]) {
    std::uint32_t id = slot - 1;
    if (hashes_[id] == h && lengths_[id] == text.size() &&
        (text.empty() || std::memcmp(starts_[id], text.data(), text.size()) == 0)) {
      return id;
    }
    i = (i + 1) & mask;
  }
  std::uint32_t id = static_cast<std::uint32_t>(lengths_.size());
  starts_.push_back(store_bytes(text));
  lengths_.push_back(static_cast<std::uint32_t>(text.size()));
  hashes_.push_back(h);
  slots_[i] = id + 1;
  return id;
}

std::size_t TextPool::bytes_used() const {
  return block_bytes_ + starts_.capacity() * sizeof(const char*) +
         (lengths_.capacity() + hashes_.capacity() + slots_.capacity()) * sizeof(std::uint32_t);
}

void TextPool::clear() {
  blocks_.clear();
  free_ = nullptr;
  free_left_ = 0;
  block_bytes_ = 0;
  last_block_ = 0;
  starts_.clear();
  lengths_.clear();
  hashes_.clear();
  slots_.clear();
}

}  // namespace orvantil
