#include "store/entry_store.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/diagnostics.h"

namespace orvantil {

EntryStore entry_store;

namespace {
// True when v fits in an unsigned field of that many bits: 10 bits take 0 to 1023.
bool fits(long long v, int bits) { return v >= 0 && v < (1LL << bits); }
}  // namespace

// An overflow index counts within this store's own list, whereas LogEntry looks it up in
// entry_store, so merging another store has to adjust such words.
std::uint64_t EntryStore::pack_stamp(const Stamp& stamp) {
  return pack_stamp_into(stamp, stamp_overflow);
}

std::uint64_t pack_stamp_into(const Stamp& s, std::vector<Stamp>& overflow) {
  using namespace stamp_bits;
  const DateTime& t = s.time;
  // The bias makes negative zones storable: -60 becomes 1988, and -2048 to 2047 map to 0 to 4095.
  const long long offset = static_cast<long long>(s.utc_offset_minutes) + kOffsetBias;
  if (!fits(t.year, 14) || !fits(t.month, 4) || !fits(t.day, 5) || !fits(t.hour, 5) ||
      !fits(t.minute, 6) || !fits(t.second, 6) || !fits(s.status_code, 10) || !fits(offset, 12)) {
    overflow.push_back(s);
    // The first stamp kept whole gets index 0. Packed fields end at bit 61, so the top bit alone
    // tells the two forms apart.
    return STAMP_OVERFLOW | (overflow.size() - 1);
  }
  return std::uint64_t(offset) << kOffset | std::uint64_t(s.status_code) << kStatus |
         std::uint64_t(t.year) << kYear | std::uint64_t(t.month) << kMonth |
         std::uint64_t(t.day) << kDay | std::uint64_t(t.hour) << kHour |
         std::uint64_t(t.minute) << kMinute | std::uint64_t(t.second);
}

std::uint32_t wide_ids_word(std::uint32_t method_id, std::uint32_t referrer_id,
                            std::vector<WideIds>& wide) {
  if (wide.size() >= WIDE_IDS) throw std::bad_alloc();
  wide.push_back(WideIds{method_id, referrer_id});
  return WIDE_IDS | static_cast<std::uint32_t>(wide.size() - 1);
}

void EntryStore::start_origin(int first, std::uint32_t source_id, std::uint32_t parsed_at) {
  while (!origins.empty() && origins.back().first >= first) origins.pop_back();
  if (origins.empty() || origins.back().source_id != source_id ||
      origins.back().parsed_at_id != parsed_at) {
    origins.push_back(Origin{first, source_id, parsed_at});
  }
}

const Origin& EntryStore::origin_of_record(int index) const {
  const auto after = std::upper_bound(origins.begin(), origins.end(), index,
                                      [](int i, const Origin& o) { return i < o.first; });
  return *(after - 1);
}

void EntryStore::release() {
  records.release();
  release_texts();
  source_texts.clear();
  parsed_at_texts.clear();
  origins = std::vector<Origin>();
  max_entries = 0;
  total_entries = 0;
  created = false;
  parsed_at_second = -1;
  parsed_at_id = 0;
  consumer = nullptr;
  consumed = 0;
}

namespace {
// What the request texts may take before a load that hands its records on
// lets them go: 32 MiB, or ORVANTIL_TEST_TEXT_BYTES for the tests, so that
// a few lines let them go many times. Read once.
std::size_t text_budget() {
  static const std::size_t bytes = [] {
    const long n = test_setting("ORVANTIL_TEST_TEXT_BYTES");
    return n ? static_cast<std::size_t>(n) : std::size_t{32} << 20;
  }();
  return bytes;
}

// The pools of the request's texts, which a streamed load lets go.
constexpr TextPool EntryStore::*kRequestPools[] = {
    &EntryStore::ip_texts, &EntryStore::method_texts, &EntryStore::url_texts,
    &EntryStore::referrer_texts, &EntryStore::user_agent_texts};

// A text costs its bytes and about 32 more beside them: its offset and
// slot in the pool, its slot in a merge's partition table, its facts.
constexpr std::size_t kTextOverhead = 32;
}  // namespace

bool EntryStore::texts_over_budget() const {
  if (consumer == nullptr) return false;
  std::size_t bytes = stamp_overflow.size() * sizeof(Stamp) + wide_ids.size() * sizeof(WideIds);
  for (TextPool EntryStore::*pool : kRequestPools) {
    bytes += (this->*pool).bytes() + kTextOverhead * (this->*pool).size();
  }
  return bytes >= text_budget();
}

void EntryStore::drop_indexes() {
  for (TextPool EntryStore::*pool : kRequestPools) (this->*pool).drop_index();
  source_texts.drop_index();
  parsed_at_texts.drop_index();
}

void EntryStore::release_texts() {
  for (TextPool EntryStore::*pool : kRequestPools) (this->*pool).clear();
  stamp_overflow = std::vector<Stamp>();
  wide_ids = std::vector<WideIds>();
  ++releases;
}

namespace {
// A chunk of n that recycle_below gave back, or a new one.
template <class T>
std::unique_ptr<T[]> spare_or_new(std::vector<std::unique_ptr<T[]>>& spare, std::size_t n) {
  if (spare.empty()) return std::unique_ptr<T[]>(new T[n]);
  std::unique_ptr<T[]> chunk = std::move(spare.back());
  spare.pop_back();
  return chunk;
}
}  // namespace

bool RecordChunks::reserve(std::size_t n) {
  try {
    while ((chunks_.size() << kShift) < n) chunks_.push_back(spare_or_new(spare_, kChunk));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RecordChunks::make_labels(std::size_t first, std::size_t end) {
  if (first >= end) return;
  const std::size_t last = (end - 1) >> kShift;
  if (labels_.size() <= last) labels_.resize(last + 1);
  for (std::size_t c = first >> kShift; c <= last; ++c) {
    if (labels_[c]) continue;
    labels_[c] = spare_or_new(spare_labels_, kChunk);
    std::fill_n(labels_[c].get(), kChunk, 0u);
  }
}

void RecordChunks::release() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  spare_.clear();
  spare_.shrink_to_fit();
  labels_.clear();
  labels_.shrink_to_fit();
  spare_labels_.clear();
  spare_labels_.shrink_to_fit();
  recycled_ = 0;
}

void RecordChunks::recycle_below(std::size_t n) {
  const std::size_t below = std::min(n >> kShift, chunks_.size());
  for (; recycled_ < below; ++recycled_) {
    spare_.push_back(std::move(chunks_[recycled_]));
    if (recycled_ < labels_.size() && labels_[recycled_]) {
      spare_labels_.push_back(std::move(labels_[recycled_]));
    }
  }
}

void allocate_initial_memory() {
  if (!all_entries.reserve(INITIAL_CAPACITY)) {
    std::printf("ERROR: Konnte %d Einträge nicht allozieren, ..\n", INITIAL_CAPACITY);
    std::printf("ERROR: %lu Bytes\n", INITIAL_CAPACITY * RECORD_BYTES);
    end_process(1);
  }
  // Set only once the memory exists, since cleanup_memory prints its figure by this flag.
  entry_store.created = true;
  max_entries = INITIAL_CAPACITY;
  total_entries = 0;
}

// Does nothing while a slot is free, so it can be called before every record.
void mem_expand_dynamically() {
  if (!expand_to_hold(total_entries + 1)) cleanup_and_exit();
}

namespace {
constexpr double kGrowthFactor = 1.1;
// Never less than one more: an empty store would otherwise grow for ever.
int grown_capacity(int capacity) {
  return std::max(capacity + 1, static_cast<int>(capacity * kGrowthFactor));
}

// Records a consumer is handed at a time: 10 MB of them, or what
// ORVANTIL_TEST_STREAM_RECORDS asks for, so that the tests' few records
// make many runs. Read once.
int stream_window() {
  static const int records = [] {
    const long n = test_setting("ORVANTIL_TEST_STREAM_RECORDS");
    return n && n <= (1 << 24) ? static_cast<int>(n) : 1 << 18;
  }();
  return records;
}

// A streamed store holds room for the records in place, not for its
// capacity: that grows by a tenth of the log at a time.
bool reserve_streamed(int count) {
  hand_on_records(false);
  return all_entries.reserve(static_cast<std::size_t>(count));
}
}  // namespace

void hand_on_records(bool all) {
  EntryStore& s = entry_store;
  if (s.consumer == nullptr) return;
  const int held = s.total_entries - s.consumed;
  if (held == 0 || (!all && held < stream_window())) return;
  s.consumer(s.consumed, s.total_entries);
  s.consumed = s.total_entries;
  s.records.recycle_below(static_cast<std::size_t>(s.consumed));
}

bool reserve_to_hold(int count) {
  if (entry_store.consumer != nullptr) return reserve_streamed(count);
  int capacity = max_entries;
  while (capacity < count) capacity = grown_capacity(capacity);
  return all_entries.reserve(static_cast<std::size_t>(capacity));
}

bool expand_to_hold(int count) {
  while (max_entries < count) {
    int old_capacity = max_entries;
    const double factor = kGrowthFactor;
    max_entries = grown_capacity(old_capacity);
    debug_printf("DEBUG: Dynamische Speichererweiterung von %d auf %d Einträge um Faktor %f\n",
                 old_capacity, max_entries, factor);
    unsigned long bytes = static_cast<unsigned long>(max_entries) * RECORD_BYTES;
    const bool room = entry_store.consumer != nullptr
                          ? reserve_streamed(count)
                          : all_entries.reserve(static_cast<std::size_t>(max_entries));
    if (!room) {
      std::printf("ERROR: Speicher konnte nicht auf %d Einträge erweitert werden, ..\n",
                  max_entries);
      std::printf("ERROR: Benötigter Speicher: %lu Bytes\n", bytes);
      return false;
    }
    debug_printf("DEBUG: Speicher erfolgreich erweitert auf %lu Bytes\n", bytes);
  }
  if (entry_store.consumer != nullptr && !reserve_streamed(count)) throw std::bad_alloc();
  return true;
}

void cleanup_memory() {
  if (entry_store.created) {
    // Printed at every end, verbose or not: users read the figure as the
    // run's closing line.
    std::printf("\nDEBUG: %lu Bytes Speicher werden freigegeben\n",
                static_cast<unsigned long>(max_entries) * RECORD_BYTES);
  }
  // Must follow the message, as it zeroes max_entries; it also clears created, so a second call
  // prints nothing.
  entry_store.release();
}

void cleanup_and_exit() {
  debug_printf("DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n");
  cleanup_memory();
  end_process(1);
}

}  // namespace orvantil

namespace orvantil {
// Memory per line is the store's main cost on big logs; keep records small.
static_assert(sizeof(LogEntry) <= 28, "LogEntry grew");
}  // namespace orvantil
