// The entry store: every record of a run, in load order, addressed by index.
// Records are compact: texts live once in per-field pools and a record holds
// their ids. The capacity figures in messages stay those of fixed 9024-byte
// slots, which is what users and scripts read.
#pragma once
#include <cstdint>
#include <memory>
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

// Text pools, one per field (ids of different fields are unrelated).
extern TextPool ip_texts, method_texts, url_texts, referrer_texts, user_agent_texts,
    source_texts, parsed_at_texts;

// Where and when a record was read: records of one file parsed in the same
// second share one origin, so a record holds a single id for both.
struct Origin {
  std::uint32_t source_id;
  std::uint32_t parsed_at_id;
};
extern std::vector<Origin> origins;

// Request times in 8 bytes: year 16 bits, month, day, hour, minute, second 8
// bits each. A time with a field out of those ranges (the parser does not
// check them) is kept whole in time_overflow and the packed value holds its
// index with the top bit set.
extern std::vector<DateTime> time_overflow;
std::uint64_t pack_time(const DateTime& t);
DateTime unpack_time(std::uint64_t packed);

struct LogEntry {
  std::uint64_t packed_time;
  std::uint32_t ip_id, method_id, url_id, referrer_id, user_agent_id, origin_id;
  std::int32_t status_code;
  std::int32_t bytes_sent;
  std::uint32_t labels;             // bit i set: annotation label i fired (see annotator.h)
  std::int16_t utc_offset_minutes;  // zone of the line's stamp; 0 when it had none readable

  std::string_view ip_address() const { return ip_texts.view(ip_id); }
  std::string_view method() const { return method_texts.view(method_id); }
  std::string_view url_path() const { return url_texts.view(url_id); }
  std::string_view referrer() const { return referrer_texts.view(referrer_id); }
  std::string_view user_agent() const { return user_agent_texts.view(user_agent_id); }
  std::string_view source_file() const { return source_texts.view(origins[origin_id].source_id); }
  std::string_view parsing_timestamp() const {
    return parsed_at_texts.view(origins[origin_id].parsed_at_id);
  }
  DateTime time() const { return unpack_time(packed_time); }
  int is_annotated() const { return labels != 0; }
};

// Records in fixed chunks, so growth never moves or copies a record.
class EntryStore {
 public:
  LogEntry& operator[](int i) { return chunks_[i >> kShift][i & kMask]; }
  const LogEntry& operator[](int i) const { return chunks_[i >> kShift][i & kMask]; }
  // Makes room for at least n records; false when memory is exhausted.
  bool reserve(std::size_t n);
  void release();
  bool exists() const { return exists_; }
  void create() { exists_ = true; }

 private:
  static constexpr int kShift = 12;
  static constexpr int kMask = (1 << kShift) - 1;
  std::vector<std::unique_ptr<LogEntry[]>> chunks_;
  bool exists_ = false;
};

extern EntryStore all_entries;
extern int max_entries;    // capacity in records, as the messages report it
extern int total_entries;  // filled records: indexes 0 .. total_entries - 1
extern int flag_verbose;   // 1 after -v: DEBUG lines are printed

// Creates the store with capacity 1000. On failure prints its two messages
// and ends the run with status 1.
void allocate_initial_memory();

// Makes room for one more record when the store is full (capacity x 1.1).
// On failure prints its two messages and ends the run with status 1.
void mem_expand_dynamically();

// Releases the store; prints the release line whenever a store existed.
void cleanup_memory();

// Fatal end: releases the store and ends the run with status 1.
[[noreturn]] void cleanup_and_exit();

// Every end of the process goes through here: stdout is flushed (if any
// write to it failed, the status becomes 1 and stderr says so), then the end
// handler (if any) runs, then the process exits with status. A handler may
// throw to unwind instead, which the fuzz targets use to go on.
[[noreturn]] void end_process(int status);
using EndHandler = void (*)(int status);
void set_end_handler(EndHandler handler);

// Prints only after -v; fmt is the complete line, "DEBUG: " and "\n" included.
[[gnu::format(printf, 1, 2)]] void debug_printf(const char* fmt, ...);

}  // namespace orvantil
