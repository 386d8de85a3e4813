// The one process-wide filter set, its matching rule and the operations that
// change it. Exclusion wins, inclusion filters of one category are
// alternatives, an empty category passes, categories combine with AND.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

constexpr int MAX_FILTERS = 100;  // per list
constexpr int FILTER_INCLUDE = 0;
constexpr int FILTER_EXCLUDE = 1;
constexpr std::size_t ANNOTATION_FILTER_WIDTH = 64;

struct StatusFilter {
  int code;
  int mode;
};
struct MethodFilter {
  char text[METHOD_WIDTH];
  int mode;
};
struct IpFilter {
  char text[IP_WIDTH];
  int mode;
};
struct TimeRangeFilter {
  DateTime start;
  DateTime end;
  int mode;
};
struct UserAgentFilter {
  char text[USER_AGENT_WIDTH];
  int mode;
};
struct UrlFilter {
  char text[URL_WIDTH];
  int mode;
};
struct AnnotationFilter {
  char text[ANNOTATION_FILTER_WIDTH];
  int mode;
};
struct AnnotatedFlagFilter {
  int mode;
  int active;
};

// Elements 0 .. count - 1 of each list are its filters, in the order added.
struct FilterSet {
  StatusFilter status_filters[MAX_FILTERS];
  int status_filter_count;
  MethodFilter method_filters[MAX_FILTERS];
  int method_filter_count;
  IpFilter ip_filters[MAX_FILTERS];
  int ip_filter_count;
  TimeRangeFilter time_filters[MAX_FILTERS];
  int time_filter_count;
  UserAgentFilter useragent_filters[MAX_FILTERS];
  int useragent_filter_count;
  UrlFilter url_filters[MAX_FILTERS];
  int url_filter_count;
  AnnotatedFlagFilter annotated_filter;
  AnnotationFilter annotation_filters[MAX_FILTERS];
  int annotation_filter_count;
};

// Starts empty (all zero). Changed only through the operations below; the
// summary and the menus read it directly.
extern FilterSet filters;

// The seven lists, for the operations that treat them alike.
enum class FilterList { status, method, ip, time, useragent, url, annotation };

// --- matching ---
// Nothing here prints, changes the set or can end the run. Category tests
// return 1 when the category lets the value pass (an empty category passes
// everything) and 0 when it rejects it; text arguments are only read during
// the call.

// The number of records 0 .. total_entries - 1 that pass the whole set;
// total_entries while no filter is set, 0 without records.
int count_filtered_entries();
// The same of records first .. end - 1 (within the store).
int count_filtered_in(int first, int end);

// The one whole-record test: a record passes when all eight category tests
// pass it. Each text category is tested once per distinct text (equal texts
// share an id) and the verdict is kept for every walk that follows, until
// that category's filters change or the store is released; so make a walk
// for each pass over the records and a new one after the set changes. A walk
// may be used by several threads at once. The store must not change while
// a walk exists.
class FilterWalk {
 public:
  FilterWalk();
  ~FilterWalk();
  FilterWalk(const FilterWalk&) = delete;
  FilterWalk& operator=(const FilterWalk&) = delete;
  // 1 when record index (0 <= index < total_entries) passes, else 0.
  int passes(int index) const;
  // Of the records first + k for the bits k set in among (records within
  // the store), those that pass, as the same bits: the same tests without a
  // call per record.
  std::uint64_t passing_bits(int first, std::uint64_t among) const;

 private:
  struct Verdicts;
  std::shared_ptr<const Verdicts> verdicts_;  // none while no filter is set
};

// The n lowest bits set (all 64 for n >= 64): the among of n records.
std::uint64_t low_bits(int n);

// Records per piece of a walk on the pool, a multiple of 64: 4096, or what
// ORVANTIL_TEST_WALK_RECORDS asks for, so that the tests' few records make
// many pieces. Read once.
int walk_piece_records();

// -1, 0 or 1 as a is earlier than, equal to or later than b, comparing year,
// month, day, hour, minute, second in that order; nothing is normalised.
int compare_times(const DateTime& a, const DateTime& b);
// Equality with a status filter's code.
int status_code_matches(int status_code);
// The method holds a method filter's text, letters A-Z in either case.
int method_matches(std::string_view method);
// The whole address equals an address filter's text, letters in either case.
int ip_address_matches(std::string_view ip_address);
// The time lies in a range filter, both ends included to the second.
int time_matches(DateTime time);
// The user agent holds a user-agent filter's text, letters A-Z in either case.
int user_agent_matches(std::string_view user_agent);
// The request target holds a URL filter's text, letters A-Z in either case.
int url_matches(std::string_view url_path);
// flag is the record's is_annotated (0 or 1), tested against the yes/no filter.
int is_annotated(int flag);
// The comma-joined label text holds an annotation filter's text, letters
// A-Z in either case.
int annotation_matches(std::string_view annotation);

// --- changing the set ---
// Nothing here prints or can end the run: the writers (argument parser,
// filter menus) report a full list in their own words. Texts are copied;
// the caller's view is not kept.

// Filters in all seven lists, plus 1 while the annotated filter is set;
// 0 means no filter is set.
int active_filter_count();
// Filters in one list (0 .. MAX_FILTERS).
int filter_count(FilterList list);
// Append a filter; false (and nothing changes) when the list already holds
// MAX_FILTERS. The caller checks that code lies in 100 .. 599.
bool add_status_filter(int code, int mode);
bool add_time_filter(const DateTime& start, const DateTime& end, int mode);
// For the five text lists, text cut to the element's width; false also for
// FilterList::status and FilterList::time, which hold no text.
bool add_text_filter(FilterList list, std::string_view text, int mode);
// Sets the one yes/no filter, replacing an earlier setting; clearing it
// makes it pass every record again.
void set_annotated_filter(int mode);
void clear_annotated_filter();
// Removes element k of the list; later elements keep their order. A k
// outside 0 .. count - 1 changes nothing.
void remove_filter(FilterList list, int k);
// Empties all seven lists and clears the annotated filter.
void reset_filters();

}  // namespace orvantil
