// Interning of record texts: every distinct value is held once and named by
// a small id, so a million lines from a few hundred clients cost a few hundred
// copies of each address and user agent, not a million.
#pragma once
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace orvantil {

// The hash every pool and merge uses for a text; the same bytes give the same
// value in every run and on every thread.
std::uint64_t hash_text(std::string_view text);

// Whether two texts are the same bytes. Addresses, methods and short URLs
// are compared in two overlapping words each, without a call to memcmp.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  const auto half = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return word(p) == word(q) && word(p + n - 8) == word(q + n - 8);
  }
  if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// A slot of the open-addressing tables that find texts: an id (EMPTY_SLOT
// when free) and the low 32 bits of the text's hash, whose low bits place
// the slot.
struct TextSlot {
  std::uint32_t id;
  std::uint32_t tag;
};
constexpr std::uint32_t EMPTY_SLOT = UINT32_MAX;

// Rehashes slots (a power of two in size) into twice as many, or 16 when
// there are none; moved(slot, index) learns where each taken slot went.
template <class Moved>
void double_slots(std::vector<TextSlot>& slots, Moved&& moved) {
  std::vector<TextSlot> fresh(slots.empty() ? 16 : slots.size() * 2, TextSlot{EMPTY_SLOT, 0});
  const std::size_t mask = fresh.size() - 1;
  for (const TextSlot& s : slots) {
    if (s.id == EMPTY_SLOT) continue;
    std::size_t i = s.tag & mask;
    while (fresh[i].id != EMPTY_SLOT) i = (i + 1) & mask;
    fresh[i] = s;
    moved(s, i);
  }
  slots.swap(fresh);
}
inline void double_slots(std::vector<TextSlot>& slots) {
  double_slots(slots, [](const TextSlot&, std::size_t) {});
}

namespace detail {
// Maps bytes of fresh memory, or moves old (old_bytes mapped, used of them
// in use) to a mapping of bytes: pages move, bytes are not copied. nullptr
// when the system refuses.
void* remap(void* old, std::size_t old_bytes, std::size_t used, std::size_t bytes);
}  // namespace detail

// An array of T in mapped memory that grows in place, for a pool's bytes
// and offsets: doubling by remapping moves pages, not bytes, so there is no
// copy and no moment with the old and the new array both in memory (a
// vector's growth of a million URLs' offsets cost 20 ms of the realistic
// 1M's load on the merge's path). Only touched pages take memory.
template <class T>
class MappedArray {
 public:
  MappedArray() = default;
  ~MappedArray() { clear(); }
  MappedArray(MappedArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        bytes_(std::exchange(o.bytes_, 0)) {}
  MappedArray& operator=(MappedArray&& o) noexcept {
    if (this != &o) {
      clear();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Elements past the old size are zero where the array never reached
  // before (fresh pages), else what was left there; data() is not null
  // afterwards, even for n = 0. Throws std::bad_alloc.
  void resize(std::size_t n) {
    if (!data_ || n > bytes_ / sizeof(T)) reserve(n);
    size_ = n;
  }
  void push_back(T value) {
    resize(size_ + 1);
    data_[size_ - 1] = value;
  }
  void clear() {
    if (data_) munmap(data_, bytes_);
    data_ = nullptr;
    size_ = bytes_ = 0;
  }

 private:
  void reserve(std::size_t n) {
    constexpr std::size_t kPage = 4096;
    if (n > SIZE_MAX / sizeof(T) / 2) throw std::bad_alloc();
    const auto pages = [](std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; };
    const std::size_t need = pages(n * sizeof(T));
    std::size_t want = bytes_ ? bytes_ : kPage;
    while (want < need) want *= 2;
    // Doubling, or under a limit on address space a step of an eighth where
    // that still fits.
    void* at = detail::remap(data_, bytes_, size_ * sizeof(T), want);
    const std::size_t step = pages(need + need / 8);
    if (!at && step < want) {
      want = step;
      at = detail::remap(data_, bytes_, size_ * sizeof(T), want);
    }
    if (!at) throw std::bad_alloc();
    data_ = static_cast<T*>(at);
    bytes_ = want;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
};

// A distinct text costs its bytes plus about 25: a 4-byte offset and an
// 8-byte slot in a table at most 75 % full. The bytes live in one arena that
// grows in place, so a text's offset never changes. A failed allocation
// throws std::bad_alloc.
class TextPool {
 public:
  // Offsets are 4 bytes until the arena passes narrow_limit bytes, then 8:
  // a log of unique URLs can pass 4 GiB. Only tests lower the limit.
  explicit TextPool(std::uint64_t narrow_limit = UINT32_MAX) : narrow_limit_(narrow_limit) {}
  ~TextPool();
  TextPool(TextPool&& other) noexcept;
  TextPool& operator=(TextPool&& other) noexcept;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // Id of text, adding it on first sight. Ids run from 0 in order of first sight.
  std::uint32_t intern(std::string_view text);
  // The same with the text's hash_text() already known.
  std::uint32_t intern(std::string_view text, std::uint64_t hash);
  // Starts loading the slot a later intern(text, hash) will probe first, so
  // that several lookups of one line wait for memory together: the realistic
  // 1M loads in 0.73 s instead of 0.87 s (min of 11 runs).
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // The text of id; the view lives until the next intern() or clear().
  std::string_view view(std::uint32_t id) const {
    if (wide_.empty()) [[likely]] {
      return {arena_.data() + narrow_[id], narrow_[id + 1] - narrow_[id]};
    }
    return {arena_.data() + wide_[id], static_cast<std::size_t>(wide_[id + 1] - wide_[id])};
  }
  std::uint32_t size() const { return size_; }
  // Bytes of all texts together.
  std::size_t bytes() const { return arena_.size(); }

  // For a merge that lays out texts itself: makes room for count more texts
  // of bytes in all and returns the first new id. Their bytes follow bytes()
  // in id order; place() writes each, in any order and from any thread,
  // until then their views are undefined. intern() indexes them first.
  std::uint32_t extend(std::uint32_t count, std::size_t bytes);
  // Takes back the texts from id count on (all of them from an extend()
  // not yet indexed), so that a merge that fails leaves the pool as it was.
  void shrink_to(std::uint32_t count);
  // Writes text as id (from the last extend()) at byte offset at, where the
  // text of id - 1 ends.
  void place(std::uint32_t id, std::size_t at, std::string_view text) {
    if (!text.empty()) std::memcpy(arena_.data() + at, text.data(), text.size());
    if (wide_.empty()) {
      narrow_[id + 1] = static_cast<std::uint32_t>(at + text.size());
    } else {
      wide_[id + 1] = at + text.size();
    }
  }
  // Lets go of the index that finds texts, for a pool nothing will look up
  // for a while; the next intern() indexes them all again.
  void drop_index() {
    slots_ = std::vector<Slot>();
    indexed_ = 0;
  }
  // True once the offsets are 8 bytes wide. Used by tests.
  bool wide_offsets() const { return !wide_.empty(); }
  // Frees everything; the pool is empty and usable again.
  void clear();

 private:
  // Appends text to the arena and its end to the offsets.
  void append(std::string_view text);
  // Gives the count texts that grew the arena from old_end to its size
  // their offsets: the last one ends there, the others are placed later.
  void add_offsets(std::size_t old_end, std::uint32_t count);
  void grow_slots();
  void widen();
  void index_the_rest();

  using Slot = TextSlot;
  static constexpr std::uint32_t kEmpty = EMPTY_SLOT;

  std::uint64_t narrow_limit_;
  MappedArray<char> arena_;  // the texts' bytes, one after another
  std::uint32_t size_ = 0;
  // Start of text i and, one past the last, the arena's end: text i ends
  // where text i + 1 begins. One of the two is in use.
  MappedArray<std::uint32_t> narrow_;
  MappedArray<std::uint64_t> wide_;
  std::vector<Slot> slots_;    // size is a power of two, at most 75 % full
  std::uint32_t indexed_ = 0;  // ids 0 .. indexed_ - 1 are in slots_
  // Logs repeat a value line after line: the last text found, checked first
  // by intern(text).
  std::uint32_t last_id_ = kEmpty;
};

}  // namespace orvantil
