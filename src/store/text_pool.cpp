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
  // The last 0 to 7 bytes in at most two loads, never reading past the text.
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = static_cast<std::uint64_t>(hi) << 32 | lo;
  } else if (n > 0) {
    w = static_cast<std::uint64_t>(p[0]) << 16 | static_cast<std::uint64_t>(p[n / 2]) << 8 | p[n - 1];
  }
  h = (h ^ w) * 0x94D049BB133111EBULL;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return h;
}

char* TextPool::store_bytes(std::uint32_t id, std::string_view text) {
  const std::size_t need = sizeof id + text.size();
  char* at;
  if (need > free_left_) {
    std::size_t next = last_block_ ? std::min(kMaxBlockBytes, 2 * last_block_) : kFirstBlockBytes;
    bool alone = need > next / 4;
    std::size_t want = alone ? need : next;
    blocks_.emplace_back(new char[want]);
    at = blocks_.back().get();
    if (!alone) {
      last_block_ = want;
      free_ = at + need;
      free_left_ = want - need;
    }
    // A long text gets a block of its own; the current block stays open.
  } else {
    at = free_;
    free_ += need;
    free_left_ -= need;
  }
  std::memcpy(at, &id, sizeof id);
  std::memcpy(at + sizeof id, text.data(), text.size());
  return at + sizeof id;
}

void TextPool::grow_slots() {
  std::size_t n = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<Slot> fresh(n, Slot{nullptr, 0, 0});
  std::size_t mask = n - 1;
  for (const Slot& s : slots_) {
    if (!s.start) continue;
    std::size_t i = s.hash & mask;
    while (fresh[i].start) i = (i + 1) & mask;
    fresh[i] = s;
  }
  slots_.swap(fresh);
}

std::uint32_t TextPool::intern(std::string_view text, std::uint64_t hash) {
  if (text.data() == nullptr) text = std::string_view("", 0);  // memcmp never sees null
  if (last_.start && last_.length == text.size() &&
      std::memcmp(last_.start, text.data(), text.size()) == 0) {
    return last_id_;
  }
  if ((texts_.size() + 1) * 2 > slots_.size()) grow_slots();
  const std::uint32_t h = static_cast<std::uint32_t>(hash);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (const char* start = slots_[i].start) {
    if (slots_[i].hash == h && slots_[i].length == text.size() &&
        std::memcmp(start, text.data(), text.size()) == 0) {
      std::uint32_t id;
      std::memcpy(&id, start - sizeof id, sizeof id);
      last_ = Text{start, slots_[i].length};
      return last_id_ = id;
    }
    i = (i + 1) & mask;
  }
  const std::uint32_t id = static_cast<std::uint32_t>(texts_.size());
  const auto length = static_cast<std::uint32_t>(text.size());
  char* start = store_bytes(id, text);
  texts_.push_back(Text{start, length});
  slots_[i] = Slot{start, length, h};
  last_ = Text{start, length};
  return last_id_ = id;
}

void TextPool::clear() {
  blocks_.clear();
  free_ = nullptr;
  free_left_ = 0;
  last_block_ = 0;
  texts_.clear();
  slots_.clear();
  last_id_ = UINT32_MAX;
  last_ = Text{nullptr, 0};
}

}  // namespace orvantil
