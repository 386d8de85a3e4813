// The entry store: every record of a run, in load order, addressed by index.
// Records are compact: texts live once in per-field pools and a record holds
// their ids. The capacity figures in messages stay those of fixed 9024-byte
// slots, which is what users and scripts read.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "store/text_pool.h"

namespace orvantil {

// Size of one record in the figures the store prints (capacity x this).
constexpr unsigned long RECORD_BYTES = 9024;
constexpr int INITIAL_CAPACITY = 1000;

// Field widths in bytes; a field of width n holds at most n - 1 characters.
constexpr std::size_t IP_WIDTH = 50;
constexpr std::size_t METHOD_WIDTH = 10;
constexpr std::size_t URL_WIDTH = 8192;
constexpr std::size_t REFERRER_WIDTH = 128;
constexpr std::size_t USER_AGENT_WIDTH = 256;
constexpr std::size_t SOURCE_WIDTH = 256;
constexpr std::size_t TIMESTAMP_WIDTH = 32;

// A request time as written in the log, in the log's zone. Field order is fixed.
struct DateTime {
  int day, month, year, hour, minute, second;
};

// A request's time as written, the zone of its stamp and its status: what a
// record packs into one word.
struct Stamp {
  DateTime time;
  int status_code;
  int utc_offset_minutes;  // 0 when the stamp had none readable
};

// Where and when records were read: the records of one file parsed in the
// same second are consecutive, so the store keeps a run of them, from its
// first record on, instead of an id in every record.
struct Origin {
  int first;  // index of the run's first record
  std::uint32_t source_id;
  std::uint32_t parsed_at_id;
};

// The method's and the referrer's ids, where one of them is too large to
// share a record's word with the other (see pack_small_ids).
struct WideIds {
  std::uint32_t method_id, referrer_id;
};

// Texts are read through the process's store, entry_store (below); the
// annotation labels too, which live beside the records (RecordChunks::labels).
// Aligned to 4 bytes, so that the stamp's word does not round a record up to
// 32 bytes: 4 MB less per million lines in the console's store.
#pragma pack(push, 4)
struct LogEntry {
  std::uint64_t packed_stamp;  // see pack_stamp_into
  std::uint32_t ip_id, url_id, user_agent_id;
  std::int32_t bytes_sent;
  std::uint32_t small_ids;  // the method's and the referrer's ids, see pack_small_ids

  std::uint32_t method_id() const;
  std::uint32_t referrer_id() const;
  // Each view lives until the store's texts change: a load adds to them,
  // cleanup_memory frees them. The file and the parse time are the
  // record's origin's (origin_of_record).
  std::string_view ip_address() const;
  std::string_view method() const;
  std::string_view url_path() const;
  std::string_view referrer() const;
  std::string_view user_agent() const;
  DateTime time() const;
  int status_code() const;
  int utc_offset_minutes() const;
};
#pragma pack(pop)
// The README's memory figures rest on this size.
static_assert(sizeof(LogEntry) == 28);

// A log has a few methods and, mostly, few referrers: both ids share one
// word, 8 MB less per million lines with the origins as runs. An id too
// large for its bits (a hostile log may hold millions of methods) sends
// both to the store's wide_ids, and the word holds their index there with
// the top bit set.
constexpr int METHOD_ID_BITS = 12;
constexpr int REFERRER_ID_BITS = 19;
constexpr std::uint32_t WIDE_IDS = std::uint32_t{1} << 31;
static_assert(METHOD_ID_BITS + REFERRER_ID_BITS < 32);
inline bool ids_fit_small(std::uint32_t method_id, std::uint32_t referrer_id) {
  return method_id < (std::uint32_t{1} << METHOD_ID_BITS) &&
         referrer_id < (std::uint32_t{1} << REFERRER_ID_BITS);
}
inline std::uint32_t small_ids_word(std::uint32_t method_id, std::uint32_t referrer_id) {
  return method_id | referrer_id << METHOD_ID_BITS;
}
// The word for two ids where they do not fit it: their index in wide.
std::uint32_t wide_ids_word(std::uint32_t method_id, std::uint32_t referrer_id,
                            std::vector<WideIds>& wide);
// The word for two ids, adding them to wide where they do not fit.
inline std::uint32_t pack_small_ids(std::uint32_t method_id, std::uint32_t referrer_id,
                                    std::vector<WideIds>& wide) {
  if (ids_fit_small(method_id, referrer_id)) [[likely]] {
    return small_ids_word(method_id, referrer_id);
  }
  return wide_ids_word(method_id, referrer_id, wide);
}
inline WideIds unpack_small_ids(std::uint32_t word, const std::vector<WideIds>& wide) {
  if (word & WIDE_IDS) [[unlikely]]
    return wide[word & ~WIDE_IDS];
  return {word & ((std::uint32_t{1} << METHOD_ID_BITS) - 1), word >> METHOD_ID_BITS};
}

// Records in fixed chunks, so growth never moves or copies a record.
class RecordChunks {
 public:
  LogEntry& operator[](int i) { return chunks_[i >> kShift][i & kMask]; }
  const LogEntry& operator[](int i) const { return chunks_[i >> kShift][i & kMask]; }
  // Makes room for at least n records; false when memory is exhausted.
  bool reserve(std::size_t n);
  void release();
  // Lets go of the chunks that lie wholly below record n; later room reuses
  // them. Records below n must never be read again.
  void recycle_below(std::size_t n);
  // Record i's label bits (bit k set: annotation label k fired, see
  // annotator.h); 0 until the annotation pass sets them. They are kept
  // beside the records, in chunks made only when the pass first labels a
  // record of theirs, so that a load's peak holds the records alone.
  std::uint32_t labels(int i) const {
    const auto c = static_cast<std::size_t>(i >> kShift);
    return c < labels_.size() && labels_[c] ? labels_[c][i & kMask] : 0;
  }
  // Makes the label chunks of records first .. end - 1, zero where new.
  // Throws std::bad_alloc.
  void make_labels(std::size_t first, std::size_t end);
  // Record i's label bits to set, within room make_labels made.
  std::uint32_t& labels_to_set(int i) { return labels_[i >> kShift][i & kMask]; }
  // Records first .. first + count - 1 (all within room made), as runs
  // that each lie in one chunk, in order.
  template <class F>
  void for_each_run(std::size_t first, std::size_t count, F&& f) const {
    while (count > 0) {
      const std::size_t in_chunk = first & kMask;
      const std::size_t n = std::min(count, kChunk - in_chunk);
      f(std::span<const LogEntry>(chunks_[first >> kShift].get() + in_chunk, n));
      first += n;
      count -= n;
    }
  }

 private:
  static constexpr int kShift = 12;
  static constexpr std::size_t kChunk = std::size_t{1} << kShift;
  static constexpr int kMask = (1 << kShift) - 1;
  std::vector<std::unique_ptr<LogEntry[]>> chunks_;
  std::vector<std::unique_ptr<LogEntry[]>> spare_;
  // By chunk of records; null where none of its records is labelled yet.
  std::vector<std::unique_ptr<std::uint32_t[]>> labels_;
  std::vector<std::unique_ptr<std::uint32_t[]>> spare_labels_;
  std::size_t recycled_ = 0;  // chunks below this are gone
};

// Everything a load fills: the records, the texts, origins and times they
// name, and the counters. The process has one, entry_store; a parallel load
// can fill one per worker and merge them into it.
struct EntryStore {
  RecordChunks records;
  // One pool per field; ids of different fields are unrelated.
  TextPool ip_texts, method_texts, url_texts, referrer_texts, user_agent_texts, source_texts,
      parsed_at_texts;
  std::vector<Origin> origins;  // ascending by first; the first starts at 0
  // Ids that do not fit a record's word, by index (see pack_small_ids).
  std::vector<WideIds> wide_ids;
  // Stamps packed_stamp cannot hold, by index (see pack_stamp_into).
  std::vector<Stamp> stamp_overflow;
  int max_entries = 0;    // capacity in records, as the messages report it
  int total_entries = 0;  // filled records: indexes 0 .. total_entries - 1
  bool created = false;   // from allocate_initial_memory to cleanup_memory
  // Calls of release() and release_texts(), never reset: what was learnt
  // of the texts before one (the filters' verdicts) is no longer true after it.
  std::uint64_t releases = 0;
  // The parse time formatted last, by its second, so that the lines of one
  // second format it once.
  std::time_t parsed_at_second = -1;
  std::uint32_t parsed_at_id = 0;
  // When set, the records are handed to it in load order, a run of them at
  // a time, and let go: a run mode that needs nothing but counts and rows
  // holds a bounded window of records instead of the whole log. Indexes,
  // counters and capacity figures stay those of the whole load.
  void (*consumer)(int first, int end) = nullptr;
  int consumed = 0;  // records handed on: indexes below are gone

  // A load that hands every record on lets go of the texts too, so that a
  // log of unique URLs is held in bounded memory: once all records are
  // handed on and the texts pass their budget, release_texts() empties the
  // five request pools, the odd times and the wide ids. Ids then start
  // again from 0 and releases counts one more, which drops what was learnt
  // of the old ids (annotation facts, filter verdicts); rows and counts
  // stay the same.
  bool texts_over_budget() const;
  // Only where every record is handed on and no id of those texts is held.
  void release_texts();
  // Lets go of the pools' indexes once a load is done: nothing looks texts
  // up after it, and their slots weigh 12 MB per million distinct URLs and
  // addresses (a parallel load has none: its merge's tables stood in).
  void drop_indexes();

  std::uint64_t pack_stamp(const Stamp& stamp);
  // Notes the origin of record first, stored after every record below it:
  // consecutive records nearly always share one. Runs from first on are
  // replaced.
  void note_origin(int first, std::uint32_t source_id, std::uint32_t parsed_at) {
    if (!origins.empty() && origins.back().first < first && origins.back().source_id == source_id &&
        origins.back().parsed_at_id == parsed_at) {
      return;
    }
    start_origin(first, source_id, parsed_at);
  }
  // The origin of a stored record.
  const Origin& origin_of_record(int index) const;
  // note_origin where the origin is not the last run's.
  void start_origin(int first, std::uint32_t source_id, std::uint32_t parsed_at);
  // Frees records, texts, origins and times and zeroes the counters.
  void release();
};

extern EntryStore entry_store;

// The names the rest of the program reads, bound to entry_store's parts.
inline RecordChunks& all_entries = entry_store.records;
inline int& max_entries = entry_store.max_entries;
inline int& total_entries = entry_store.total_entries;
inline TextPool& ip_texts = entry_store.ip_texts;
inline TextPool& method_texts = entry_store.method_texts;
inline TextPool& url_texts = entry_store.url_texts;
inline TextPool& referrer_texts = entry_store.referrer_texts;
inline TextPool& user_agent_texts = entry_store.user_agent_texts;
inline TextPool& source_texts = entry_store.source_texts;
inline TextPool& parsed_at_texts = entry_store.parsed_at_texts;
inline std::vector<Origin>& origins = entry_store.origins;
inline std::vector<WideIds>& wide_ids = entry_store.wide_ids;
inline std::vector<Stamp>& stamp_overflow = entry_store.stamp_overflow;

// A stamp in 8 bytes instead of 32, which would make a record 52 bytes
// instead of 28 (24 MB more per million lines). From the low bits: second
// and minute 6 bits each, hour and day 5, month 4, year 14, status 10, the
// offset plus 2048 in 12. A stamp with a value out of those ranges (the
// parser checks none but the offset) is kept whole in overflow, and the
// packed word holds its index with the top bit set.
constexpr std::uint64_t STAMP_OVERFLOW = std::uint64_t{1} << 63;
std::uint64_t pack_stamp_into(const Stamp& stamp, std::vector<Stamp>& overflow);

namespace stamp_bits {
constexpr int kMinute = 6, kHour = 12, kDay = 17, kMonth = 22, kYear = 26, kStatus = 40,
              kOffset = 50;
constexpr int kOffsetBias = 2048;
}  // namespace stamp_bits

inline std::uint32_t LogEntry::method_id() const {
  return unpack_small_ids(small_ids, wide_ids).method_id;
}
inline std::uint32_t LogEntry::referrer_id() const {
  return unpack_small_ids(small_ids, wide_ids).referrer_id;
}
inline std::string_view LogEntry::ip_address() const { return ip_texts.view(ip_id); }
inline std::string_view LogEntry::method() const { return method_texts.view(method_id()); }
inline std::string_view LogEntry::url_path() const { return url_texts.view(url_id); }
inline std::string_view LogEntry::referrer() const { return referrer_texts.view(referrer_id()); }
inline std::string_view LogEntry::user_agent() const {
  return user_agent_texts.view(user_agent_id);
}

// Finds the origins of records walked in ascending order, mostly without a
// search: one per thread that walks.
class OriginCursor {
 public:
  const Origin& at(int index) {
    const std::vector<Origin>& runs = entry_store.origins;
    if (run_ >= runs.size() || index < runs[run_].first ||
        (run_ + 1 < runs.size() && index >= runs[run_ + 1].first)) {
      run_ = static_cast<std::size_t>(&entry_store.origin_of_record(index) - runs.data());
    }
    return runs[run_];
  }
  std::string_view source_file(int index) { return source_texts.view(at(index).source_id); }
  std::string_view parsing_timestamp(int index) {
    return parsed_at_texts.view(at(index).parsed_at_id);
  }

 private:
  std::size_t run_ = 0;
};
inline DateTime LogEntry::time() const {
  namespace bits = stamp_bits;
  const std::uint64_t p = packed_stamp;
  if (p & STAMP_OVERFLOW) return stamp_overflow[p & ~STAMP_OVERFLOW].time;
  const auto part = [p](int shift, int width) {
    return static_cast<int>(p >> shift & ((std::uint64_t{1} << width) - 1));
  };
  return DateTime{part(bits::kDay, 5),  part(bits::kMonth, 4),  part(bits::kYear, 14),
                  part(bits::kHour, 5), part(bits::kMinute, 6), part(0, 6)};
}
inline int LogEntry::status_code() const {
  const std::uint64_t p = packed_stamp;
  if (p & STAMP_OVERFLOW) return stamp_overflow[p & ~STAMP_OVERFLOW].status_code;
  return static_cast<int>(p >> stamp_bits::kStatus & 0x3FF);
}
inline int LogEntry::utc_offset_minutes() const {
  const std::uint64_t p = packed_stamp;
  if (p & STAMP_OVERFLOW) return stamp_overflow[p & ~STAMP_OVERFLOW].utc_offset_minutes;
  return static_cast<int>(p >> stamp_bits::kOffset & 0xFFF) - stamp_bits::kOffsetBias;
}

// Creates the store with capacity 1000. On failure prints its two messages
// and ends the run with status 1.
void allocate_initial_memory();

// Makes room for one more record when the store is full (capacity x 1.1).
// On failure prints its two messages and ends the run with status 1.
void mem_expand_dynamically();

// Grows the store as storing records one at a time up to count would, with
// the same lines, so a parallel load prints what a serial one prints. False
// after the failure messages; the caller ends the run.
bool expand_to_hold(int count);
// Makes the room expand_to_hold(count) would make, silently; false when
// memory is short, with nothing printed and nothing changed but room.
bool reserve_to_hold(int count);

// With a consumer set, hands it the records not yet handed on, when at
// least a window of them (or with all, any) are in place, and lets them go.
// Called only where no load writes the records below total_entries.
void hand_on_records(bool all);

// Releases the store; prints the release line whenever a store existed.
void cleanup_memory();

// Fatal end: releases the store and ends the run with status 1.
[[noreturn]] void cleanup_and_exit();

}  // namespace orvantil
