// The one line parser: nginx's default `log_format main`, one pass per line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

// no_match: the line does not fit the format given with --log-format.
enum class LineError { none, no_timestamp, no_request, no_referrer, no_user_agent, no_match };

// One line's fields as views into the line, already cut to their widths.
struct ParsedLine {
  std::string_view ip_address, method, url_path, referrer, user_agent;
  int status_code = 0;
  int bytes_sent = 0;
  DateTime time{};
  int utc_offset_minutes = 0;
  // Filled by hash_and_prefetch: the text hashes of the four big pools.
  std::uint64_t ip_hash = 0, url_hash = 0, referrer_hash = 0, user_agent_hash = 0;
};

// Reads one line (its line break may be part of it) in the active log format
// (log_format.h), nginx's `main` unless one was given. Prints nothing and
// changes no global state; the views live as long as the line does (or, for
// a text a format had to rewrite, as long as the RewriteRoom it went to).
LineError parse_line_fields(std::string_view line, ParsedLine* out);

// The readings of parts of a line that every format shares with `main`.
// The time of a $time_local text ("31/Aug/2025:00:11:42 +0000").
void read_local_time(std::string_view text, DateTime* time, int* utc_offset_minutes);
// Method and target of a $request text. A first word that no blank follows
// is no method, as in `main`, where the closing quote would belong to it.
void read_request(std::string_view request, ParsedLine* out);
// Letters only, one to ten of them.
bool is_method_token(std::string_view token);
// A run of leading digits; none gives 0, a value past INT_MAX stays at INT_MAX.
int leading_number(std::string_view text);

// Hashes the texts and starts loading their pool slots in store. The loader
// does it one line ahead of storing, so the lookups find their memory waiting.
void hash_and_prefetch(ParsedLine* fields, const EntryStore& store);
// The two halves of it, for a loader that hashes on one thread and stores
// on another.
void hash_fields(ParsedLine* fields);
void prefetch_slots(const ParsedLine& fields, const EntryStore& store);

// The id of a file's path (cut to the source field's width) among a
// store's source texts, which its records name through their origins:
// looked up once, not once per line, and again after the store let go of
// everything. The path must outlive it.
class SourceId {
 public:
  explicit SourceId(std::string_view path);
  std::uint32_t in(EntryStore& store);

 private:
  std::string_view text_;
  const EntryStore* store_ = nullptr;
  std::uint64_t releases_ = 0;
  std::uint32_t id_ = 0;
};

// Fills record index of store from fields parsed out of one line of the
// file source names and passed through hash_and_prefetch. The store must
// have room for the record.
void store_parsed_line(const ParsedLine& fields, EntryStore& store, int index, SourceId& source);

// Bytes of a rejected line that its message shows; a longer line is cut there.
constexpr std::size_t SHOWN_LINE_LIMIT = 8191;

// Prints the error's message with the line (control bytes escaped, cut after
// SHOWN_LINE_LIMIT bytes) and ends the run with status 1. A line that does
// not fit a given format is named by its file and line number (counted from 1).
[[noreturn]] void report_line_error(LineError error, std::string_view line,
                                    std::string_view path = {}, long line_number = 0);

// As much of line as report_line_error shows, for a line whose buffer is
// about to go: the same message follows from the copy.
std::string copy_for_report(std::string_view line);

}  // namespace orvantil
