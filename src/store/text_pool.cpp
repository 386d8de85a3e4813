#include "store/text_pool.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace orvantil {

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
  // The last bytes: the text's final word when it has one (overlapping
  // the word before), else byte by byte.
  std::uint64_t w = 0;
  if (n > 0 && text.size() >= 8) {
    std::memcpy(&w, p + n - 8, 8);
  } else {
    for (; n > 0; --n) w = w << 8 | *p++;
  }
  h = (h ^ w) * 0x94D049BB133111EBULL;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return h;
}

TextPool::~TextPool() { clear(); }

TextPool::TextPool(TextPool&& other) noexcept { *this = std::move(other); }

TextPool& TextPool::operator=(TextPool&& other) noexcept {
  if (this == &other) return *this;
  clear();
  narrow_limit_ = other.narrow_limit_;
  arena_ = std::move(other.arena_);
  size_ = std::exchange(other.size_, 0);
  narrow_ = std::move(other.narrow_);
  wide_ = std::move(other.wide_);
  slots_ = std::move(other.slots_);
  indexed_ = std::exchange(other.indexed_, 0);
  last_id_ = std::exchange(other.last_id_, kEmpty);
  other.clear();
  return *this;
}

void* detail::remap(void* old, std::size_t old_bytes, std::size_t used, std::size_t bytes) {
  void* at;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not follow mremap: the range left behind keeps its
  // history, and the next mapping there seems to race with this one.
  at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at != MAP_FAILED && old) {
    std::memcpy(at, old, used);
    munmap(old, old_bytes);
  }
#else
  (void)used;
  at = old ? mremap(old, old_bytes, bytes, MREMAP_MAYMOVE)
           : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  return at == MAP_FAILED ? nullptr : at;
}

void TextPool::append(std::string_view text) {
  // Even an empty first text gets an arena: a view is never null.
  const std::size_t at = arena_.size();
  arena_.resize(at + text.size());
  if (!text.empty()) std::memcpy(arena_.data() + at, text.data(), text.size());
  add_offsets(at, 1);
}

void TextPool::add_offsets(std::size_t old_end, std::uint32_t count) {
  const std::size_t end = arena_.size();
  try {
    if (narrow_.empty() && wide_.empty()) narrow_.push_back(0);
    if (wide_.empty() && end > narrow_limit_) widen();
    if (wide_.empty()) {
      narrow_.resize(narrow_.size() + count);
      narrow_[narrow_.size() - 1] = static_cast<std::uint32_t>(end);
    } else {
      wide_.resize(wide_.size() + count);
      wide_[wide_.size() - 1] = end;
    }
  } catch (...) {
    arena_.resize(old_end);  // the pool stays as it was
    throw;
  }
  size_ += count;
}

void TextPool::grow_slots() { double_slots(slots_); }

void TextPool::widen() {
  wide_.resize(narrow_.size());
  for (std::size_t i = 0; i < narrow_.size(); ++i) wide_[i] = narrow_[i];
  narrow_.clear();
}

std::uint32_t TextPool::intern(std::string_view text) {
  if (text.data() == nullptr) text = std::string_view("", 0);  // memcmp never sees null
  // A repeat of the last text (the method, the file, the parse time) costs no
  // hash: 5.8 % fewer of the load's instructions (callgrind, generated log).
  // Where the hash is known, as for the four big pools, the check cost more
  // than it saved.
  if (last_id_ != kEmpty && same_text(view(last_id_), text)) return last_id_;
  return intern(text, hash_text(text));
}

std::uint32_t TextPool::intern(std::string_view text, std::uint64_t hash) {
  if (text.data() == nullptr) text = std::string_view("", 0);
  // The tag's low bits place a slot, so at most 2^31 ids keep every slot
  // index within the tag.
  if (size_ >= (std::uint32_t{1} << 31)) throw std::bad_alloc();
  if (indexed_ != size_) index_the_rest();
  if ((std::size_t{size_} + 1) * 4 > slots_.size() * 3) grow_slots();
  const auto tag = static_cast<std::uint32_t>(hash);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (Slot s; (s = slots_[i]).id != kEmpty; i = (i + 1) & mask) {
    if (s.tag == tag && same_text(view(s.id), text)) return last_id_ = s.id;
  }
  const std::uint32_t id = size_;
  append(text);
  slots_[i] = Slot{id, tag};
  indexed_ = size_;
  return last_id_ = id;
}

void TextPool::index_the_rest() {
  for (; indexed_ < size_; ++indexed_) {
    if ((std::size_t{indexed_} + 1) * 4 > slots_.size() * 3) grow_slots();
    const std::uint32_t id = indexed_;
    const auto tag = static_cast<std::uint32_t>(hash_text(view(id)));
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    while (slots_[i].id != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{id, tag};
  }
}

std::uint32_t TextPool::extend(std::uint32_t count, std::size_t bytes) {
  if (std::size_t{size_} + count > (std::size_t{1} << 31)) throw std::bad_alloc();
  const std::uint32_t first = size_;
  if (count == 0) return first;
  const std::size_t at = arena_.size();
  arena_.resize(at + bytes);
  add_offsets(at, count);
  return first;
}

void TextPool::shrink_to(std::uint32_t count) {
  if (count >= size_) return;
  if (wide_.empty()) {
    arena_.resize(narrow_[count]);
    narrow_.resize(std::size_t{count} + 1);
  } else {
    arena_.resize(static_cast<std::size_t>(wide_[count]));
    wide_.resize(std::size_t{count} + 1);
  }
  size_ = count;
}

void TextPool::clear() {
  arena_.clear();
  size_ = 0;
  narrow_.clear();
  wide_.clear();
  drop_index();
  last_id_ = kEmpty;
}

}  // namespace orvantil
