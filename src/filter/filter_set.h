// The one process-wide filter set, its matching rule and the operations that
// change it. Exclusion wins, inclusion filters of one category are
// alternatives, an empty category passes, categories combine with AND.
#pragma once
#include <memory>
#include <string_view>

#include "store/entry_store.h"

namespace orvantil {

constexpr int MAX_FILTERS = 100;  // per list
constexpr int FILTER_INCLUDE = 0;
constexpr int FILTER_EXCLUDE = 1;
constexpr std::size_t ANNOTATION_FILTER_WIDTH = 64;

struct StatusFilter { int code; int mode; };
struct MethodFilter { char text[METHOD_WIDTH]; int mode; };
struct IpFilter { char text[IP_WIDTH]; int mode; };
struct TimeRangeFilter { DateTime start; DateTime end; int mode; };
struct UserAgentFilter { char text[USER_AGENT_WIDTH]; int mode; };
struct UrlFilter { char text[URL_WIDTH]; int mode; };
struct AnnotationFilter { char text[ANNOTATION_FILTER_WIDTH]; int mode; };
struct AnnotatedFlagFilter { int mode; int active; };

// Elements 0 .. count - 1 of each list are its filters, in the order added.
struct FilterSet {
  StatusFilter status_filters[MAX_FILTERS]; int status_filter_count;
  MethodFilter method_filters[MAX_FILTERS]; int method_filter_count;
  IpFilter ip_filters[MAX_FILTERS]; int ip_filter_count;
  TimeRangeFilter time_filters[MAX_FILTERS]; int time_filter_count;
  UserAgentFilter useragent_filters[MAX_FILTERS]; int useragent_filter_count;
  UrlFilter url_filters[MAX_FILTERS]; int url_filter_count;
  AnnotatedFlagFilter annotated_filter;
  AnnotationFilter annotation_filters[MAX_FILTERS]; int annotation_filter_count;
};

extern FilterSet filters;

// The seven lists, for the operations that treat them alike.
enum class FilterList { status, method, ip, time, useragent, url, annotation };

// --- matching: 1 pass / hit, 0 reject; nothing changes, nothing is printed ---
int count_filtered_entries();

// The one whole-record test: a record passes when all eight category tests
// pass it. Each text category is tested once per distinct text (equal texts
// share an id), so make one per walk over the records under an unchanged
// filter set, and a new one after the set changes.
class FilterWalk {
 public:
  FilterWalk();
  ~FilterWalk();
  FilterWalk(const FilterWalk&) = delete;
  FilterWalk& operator=(const FilterWalk&) = delete;
  int passes(int index);

 private:
  struct Verdicts;
  std::unique_ptr<Verdicts> verdicts_;  // none while no filter is set
};
// -1, 0 or 1 comparing year, month, day, hour, minute, second in that order.
int compare_times(const DateTime& a, const DateTime& b);
int status_code_matches(int status_code);
int method_matches(std::string_view method);
int ip_address_matches(std::string_view ip_address);
int time_matches(DateTime time);
int user_agent_matches(std::string_view user_agent);
int url_matches(std::string_view url_path);
int is_annotated(int flag);
int annotation_matches(std::string_view annotation);

// --- changing the set (writers report a full list in their own words) ---
// Seven list counts plus 1 while the annotated filter is set.
int active_filter_count();
int filter_count(FilterList list);
// Appends; false (and nothing changes) when the list holds MAX_FILTERS.
bool add_status_filter(int code, int mode);
bool add_time_filter(const DateTime& start, const DateTime& end, int mode);
// For the five text lists; text is cut to the element's width.
bool add_text_filter(FilterList list, std::string_view text, int mode);
void set_annotated_filter(int mode);
void clear_annotated_filter();
// Removes element k (0 <= k < count); later elements keep their order.
void remove_filter(FilterList list, int k);
// Empties all seven lists and clears the annotated filter.
void reset_filters();

}  // namespace orvantil
