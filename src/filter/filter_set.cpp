#include "filter/filter_set.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "annotate/annotator.h"
#include "base/text_util.h"
#include "base/workers.h"
#include "store/entry_store.h"

namespace orvantil {

FilterSet filters;

namespace {

// The whole address equals the filter text; letters without regard to case
// (IPv6 addresses are written either way).
bool same_address(std::string_view address, const char* text) {
  const std::size_t n = std::strlen(text);
  if (n != address.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (fold_ascii(address[i]) != fold_ascii(text[i])) return false;
  }
  return true;
}

// Exclusion first, then any inclusion; an empty list passes.
template <class Element, class Hits>
int list_passes(const Element* list, int count, Hits&& hits) {
  if (count == 0) return 1;
  for (int i = 0; i < count; ++i) {
    if (list[i].mode == FILTER_EXCLUDE && hits(list[i])) return 0;
  }
  bool has_inclusion = false;
  for (int i = 0; i < count; ++i) {
    if (list[i].mode != FILTER_INCLUDE) continue;
    has_inclusion = true;
    if (hits(list[i])) return 1;
  }
  return has_inclusion ? 0 : 1;
}

int* count_of(FilterList list) {
  switch (list) {
    case FilterList::status: return &filters.status_filter_count;
    case FilterList::method: return &filters.method_filter_count;
    case FilterList::ip: return &filters.ip_filter_count;
    case FilterList::time: return &filters.time_filter_count;
    case FilterList::useragent: return &filters.useragent_filter_count;
    case FilterList::url: return &filters.url_filter_count;
    case FilterList::annotation: return &filters.annotation_filter_count;
  }
  return nullptr;
}

struct FoldedTexts {
  std::string field, text;
};

// A text category: the record's field is folded once, each filter text as
// it is tested, and the test is linear in both lengths.
template <class Element>
int text_list_passes(const Element* list, int count, std::string_view field) {
  if (count == 0) return 1;
  auto& folded = thread_scratch<FoldedTexts>();
  std::string_view hay = fold_into(field, &folded.field);
  return list_passes(list, count, [&](const Element& f) {
    return search_folded(hay, fold_into(f.text, &folded.text));
  });
}

template <class Element>
void remove_at(Element* list, int* count, int k) {
  if (k < 0 || k >= *count) return;
  for (int i = k; i + 1 < *count; ++i) list[i] = list[i + 1];
  --*count;
}

template <class Element>
bool append_text(Element* list, int* count, std::string_view text, int mode) {
  if (*count >= MAX_FILTERS) return false;
  Element& e = list[*count];
  std::size_t n = text.size() < sizeof e.text - 1 ? text.size() : sizeof e.text - 1;
  std::memcpy(e.text, text.data(), n);
  e.text[n] = '\0';
  e.mode = mode;
  ++*count;
  return true;
}

// Verdict of one text category per distinct text id, decided on first sight.
// Holds nothing while the category has no filter (everything passes).
class IdVerdicts {
 public:
  IdVerdicts(int filter_count, const TextPool& pool)
      : pool_(pool), verdicts_(filter_count > 0 ? pool.size() : 0, kUnknown) {}

  int passes(std::uint32_t id, int (*test)(std::string_view)) {
    if (verdicts_.empty()) return 1;
    signed char& v = verdicts_[id];
    if (v == kUnknown) v = static_cast<signed char>(test(pool_.view(id)));
    return v;
  }

 private:
  static constexpr signed char kUnknown = -1;
  const TextPool& pool_;
  std::vector<signed char> verdicts_;
};

}  // namespace

int compare_times(const DateTime& a, const DateTime& b) {
  const int left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

int status_code_matches(int status_code) {
  return list_passes(filters.status_filters, filters.status_filter_count,
                     [&](const StatusFilter& f) { return f.code == status_code; });
}

int method_matches(std::string_view method) {
  return text_list_passes(filters.method_filters, filters.method_filter_count, method);
}

int ip_address_matches(std::string_view ip_address) {
  return list_passes(filters.ip_filters, filters.ip_filter_count,
                     [&](const IpFilter& f) { return same_address(ip_address, f.text); });
}

int time_matches(DateTime time) {
  return list_passes(filters.time_filters, filters.time_filter_count,
                     [&](const TimeRangeFilter& f) {
                       return compare_times(time, f.start) >= 0 && compare_times(time, f.end) <= 0;
                     });
}

int user_agent_matches(std::string_view user_agent) {
  return text_list_passes(filters.useragent_filters, filters.useragent_filter_count, user_agent);
}

int url_matches(std::string_view url_path) {
  return text_list_passes(filters.url_filters, filters.url_filter_count, url_path);
}

int is_annotated(int flag) {
  const AnnotatedFlagFilter& f = filters.annotated_filter;
  if (f.active != 1) return 1;
  return f.mode == FILTER_INCLUDE ? flag == 1 : flag != 1;
}

int annotation_matches(std::string_view annotation) {
  return text_list_passes(filters.annotation_filters, filters.annotation_filter_count, annotation);
}

struct FilterWalk::Verdicts {
  IdVerdicts ip{filters.ip_filter_count, ip_texts};
  IdVerdicts method{filters.method_filter_count, method_texts};
  IdVerdicts user_agent{filters.useragent_filter_count, user_agent_texts};
  IdVerdicts url{filters.url_filter_count, url_texts};
  // Per label set: few occur, and the annotation text is built from them.
  std::vector<signed char> annotation =
      std::vector<signed char>(filters.annotation_filter_count > 0 ? 1u << LABEL_COUNT : 0, -1);
};

FilterWalk::FilterWalk() {
  if (active_filter_count() > 0) verdicts_ = std::make_unique<Verdicts>();
}

FilterWalk::~FilterWalk() = default;

// Cheap tests first; the first rejection decides.
int FilterWalk::passes(int index) {
  if (!verdicts_) return 1;
  Verdicts& v = *verdicts_;
  const LogEntry& e = all_entries[index];
  if (!(status_code_matches(e.status_code()) && is_annotated(e.is_annotated()) &&
        time_matches(e.time()) && v.ip.passes(e.ip_id, ip_address_matches) &&
        v.method.passes(e.method_id, method_matches) &&
        v.user_agent.passes(e.user_agent_id, user_agent_matches) &&
        v.url.passes(e.url_id, url_matches))) {
    return 0;
  }
  if (v.annotation.empty()) return 1;
  signed char& a = v.annotation[e.labels];
  if (a < 0) a = static_cast<signed char>(annotation_matches(annotation_text(e.labels)));
  return a;
}

int count_filtered_entries() {
  if (active_filter_count() == 0) return total_entries;
  // The console counts before every menu: on the pool, in pieces of
  // records, with a walk per thread at work (one walk on one thread).
  constexpr int kRecords = 4096;
  const int pieces = (total_entries + kRecords - 1) / kRecords;
  IdleObjects<FilterWalk> walks;
  std::vector<int> passing(static_cast<std::size_t>(pieces), 0);
  parallel_for(passing.size(), [&](std::size_t k) {
    std::unique_ptr<FilterWalk> walk = walks.take();
    const int first = static_cast<int>(k) * kRecords;
    const int end = std::min(total_entries, first + kRecords);
    int n = 0;
    for (int i = first; i < end; ++i) n += walk->passes(i);
    passing[k] = n;
    walks.give(std::move(walk));
  });
  return std::accumulate(passing.begin(), passing.end(), 0);
}

int active_filter_count() {
  return filters.status_filter_count + filters.method_filter_count + filters.ip_filter_count +
         filters.time_filter_count + filters.useragent_filter_count + filters.url_filter_count +
         filters.annotation_filter_count + (filters.annotated_filter.active == 1 ? 1 : 0);
}

int filter_count(FilterList list) { return *count_of(list); }

bool add_status_filter(int code, int mode) {
  if (filters.status_filter_count >= MAX_FILTERS) return false;
  filters.status_filters[filters.status_filter_count++] = {code, mode};
  return true;
}

bool add_time_filter(const DateTime& start, const DateTime& end, int mode) {
  if (filters.time_filter_count >= MAX_FILTERS) return false;
  filters.time_filters[filters.time_filter_count++] = {start, end, mode};
  return true;
}

bool add_text_filter(FilterList list, std::string_view text, int mode) {
  switch (list) {
    case FilterList::method:
      return append_text(filters.method_filters, &filters.method_filter_count, text, mode);
    case FilterList::ip:
      return append_text(filters.ip_filters, &filters.ip_filter_count, text, mode);
    case FilterList::useragent:
      return append_text(filters.useragent_filters, &filters.useragent_filter_count, text, mode);
    case FilterList::url:
      return append_text(filters.url_filters, &filters.url_filter_count, text, mode);
    case FilterList::annotation:
      return append_text(filters.annotation_filters, &filters.annotation_filter_count, text, mode);
    case FilterList::status:
    case FilterList::time: break;
  }
  return false;
}

void set_annotated_filter(int mode) {
  filters.annotated_filter.mode = mode;
  filters.annotated_filter.active = 1;
}

void clear_annotated_filter() { filters.annotated_filter.active = 0; }

void remove_filter(FilterList list, int k) {
  switch (list) {
    case FilterList::status:
      return remove_at(filters.status_filters, &filters.status_filter_count, k);
    case FilterList::method:
      return remove_at(filters.method_filters, &filters.method_filter_count, k);
    case FilterList::ip: return remove_at(filters.ip_filters, &filters.ip_filter_count, k);
    case FilterList::time: return remove_at(filters.time_filters, &filters.time_filter_count, k);
    case FilterList::useragent:
      return remove_at(filters.useragent_filters, &filters.useragent_filter_count, k);
    case FilterList::url: return remove_at(filters.url_filters, &filters.url_filter_count, k);
    case FilterList::annotation:
      return remove_at(filters.annotation_filters, &filters.annotation_filter_count, k);
  }
}

void reset_filters() {
  for (FilterList list : {FilterList::status, FilterList::method, FilterList::ip, FilterList::time,
                          FilterList::useragent, FilterList::url, FilterList::annotation}) {
    *count_of(list) = 0;
  }
  filters.annotated_filter.active = 0;
}

}  // namespace orvantil
