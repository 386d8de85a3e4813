#include "store/entry_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/diagnostics.h"

namespace orvantil {

EntryStore entry_store;

namespace {
bool fits(long long v, int bits) { return v >= 0 && v < (1LL << bits); }
}  // namespace

std::uint64_t EntryStore::pack_stamp(const Stamp& stamp) {
  return pack_stamp_into(stamp, stamp_overflow);
}

std::uint64_t pack_stamp_into(const Stamp& s, std::vector<Stamp>& overflow) {
  using namespace stamp_bits;
  const DateTime& t = s.time;
  const long long offset = static_cast<long long>(s.utc_offset_minutes) + kOffsetBias;
  if (!fits(t.year, 14) || !fits(t.month, 4) || !fits(t.day, 5) || !fits(t.hour, 5) ||
      !fits(t.minute, 6) || !fits(t.second, 6) || !fits(s.status_code, 10) || !fits(offset, 12)) {
    overflow.push_back(s);
    return STAMP_OVERFLOW | (overflow.size() - 1);
  }
  return std::uint64_t(offset) << kOffset | std::uint64_t(s.status_code) << kStatus |
         std::uint64_t(t.year) << kYear | std::uint64_t(t.month) << kMonth |
         std::uint64_t(t.day) << kDay | std::uint64_t(t.hour) << kHour |
         std::uint64_t(t.minute) << kMinute | std::uint64_t(t.second);
}

std::uint32_t EntryStore::origin_of(std::uint32_t source_id, std::uint32_t parsed_at) {
  if (origins.empty() || origins.back().source_id != source_id ||
      origins.back().parsed_at_id != parsed_at) {
    origins.push_back(Origin{source_id, parsed_at});
  }
  return static_cast<std::uint32_t>(origins.size() - 1);
}

void EntryStore::release() {
  records.release();
  for (TextPool* pool : {&ip_texts, &method_texts, &url_texts, &referrer_texts, &user_agent_texts,
                         &source_texts, &parsed_at_texts}) {
    pool->clear();
  }
  origins = {};
  stamp_overflow = {};
  max_entries = 0;
  total_entries = 0;
  created = false;
  parsed_at_second = -1;
  parsed_at_id = 0;
  ++releases;
}

bool RecordChunks::reserve(std::size_t n) {
  try {
    while ((chunks_.size() << kShift) < n) {
      chunks_.emplace_back(new LogEntry[std::size_t{1} << kShift]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RecordChunks::release() {
  chunks_.clear();
  chunks_.shrink_to_fit();
}

void allocate_initial_memory() {
  if (!all_entries.reserve(INITIAL_CAPACITY)) {
    std::printf("ERROR: Konnte %d Einträge nicht allozieren, ..\n", INITIAL_CAPACITY);
    std::printf("ERROR: %lu Bytes\n", INITIAL_CAPACITY * RECORD_BYTES);
    end_process(1);
  }
  entry_store.created = true;
  max_entries = INITIAL_CAPACITY;
  total_entries = 0;
}

void mem_expand_dynamically() {
  if (!expand_to_hold(total_entries + 1)) cleanup_and_exit();
}

namespace {
constexpr double kGrowthFactor = 1.1;
// Never less than one more: an empty store would otherwise grow for ever.
int grown_capacity(int capacity) {
  return std::max(capacity + 1, static_cast<int>(capacity * kGrowthFactor));
}
}  // namespace

bool reserve_to_hold(int count) {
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
    if (!all_entries.reserve(static_cast<std::size_t>(max_entries))) {
      std::printf("ERROR: Speicher konnte nicht auf %d Einträge erweitert werden, ..\n",
                  max_entries);
      std::printf("ERROR: Benötigter Speicher: %lu Bytes\n", bytes);
      return false;
    }
    debug_printf("DEBUG: Speicher erfolgreich erweitert auf %lu Bytes\n", bytes);
  }
  return true;
}

void cleanup_memory() {
  if (entry_store.created) {
    // Printed at every end, verbose or not: users read the figure as the
    // run's closing line.
    std::printf("\nDEBUG: %lu Bytes Speicher werden freigegeben\n",
                static_cast<unsigned long>(max_entries) * RECORD_BYTES);
  }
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
static_assert(sizeof(LogEntry) <= 48, "LogEntry grew");
}  // namespace orvantil
