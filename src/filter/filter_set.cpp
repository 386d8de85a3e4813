#include "filter/filter_set.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "annotate/annotator.h"
#include "base/diagnostics.h"
#include "base/mutex.h"
#include "base/text_util.h"
#include "base/thread_annotations.h"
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
  // Exclusions need a pass of their own, because one late in the list must still beat an inclusion
  // before it: with 200 and then !200, code 200 is rejected.
  for (int i = 0; i < count; ++i) {
    if (list[i].mode == FILTER_EXCLUDE && hits(list[i])) return 0;
  }
  bool has_inclusion = false;
  for (int i = 0; i < count; ++i) {
    if (list[i].mode != FILTER_INCLUDE) continue;
    has_inclusion = true;
    if (hits(list[i])) return 1;
  }
  // Reached when nothing hit. With only !404 set, code 200 passes; with 200 and !404 set, code 500
  // is rejected, because an inclusion exists and was not met.
  return has_inclusion ? 0 : 1;
}

// Returns a pointer so that one lookup serves both reading and zeroing a count. The callers
// dereference it unchecked, so a list added to FilterList needs its case here.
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

// Two buffers, because the folded field must stay intact while one filter text after another is
// folded.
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
  // Closes the gap from the front: with k = 1 and four elements, 2 and 3 move to 1 and 2. The old
  // last element stays in the array, but beyond the new count.
  for (int i = k; i + 1 < *count; ++i) list[i] = list[i + 1];
  --*count;
}

template <class Element>
bool append_text(Element* list, int* count, std::string_view text, int mode) {
  if (*count >= MAX_FILTERS) return false;
  Element& e = list[*count];
  // Cuts the text to the array less one byte. The closing zero must fit, because matching reads
  // the stored text as a C string.
  std::size_t n = text.size() < sizeof e.text - 1 ? text.size() : sizeof e.text - 1;
  std::memcpy(e.text, text.data(), n);
  e.text[n] = '\0';
  e.mode = mode;
  ++*count;
  return true;
}

// Changes of each list, by FilterList: a text category's verdicts hold while
// its list's count here stays the same.
std::uint64_t list_changes[7];

void changed(FilterList list) { ++list_changes[static_cast<int>(list)]; }

// A text category's filters as its verdicts are decided: the texts folded
// once, not once per text tested.
class FoldedList {
 public:
  // whole: the field must equal a filter's text (addresses), else hold it.
  template <class Element>
  FoldedList(const Element* list, int count, bool whole) : whole_(whole) {
    for (int i = 0; i < count; ++i) {
      std::string text;
      fold_into(list[i].text, &text);
      filters_.push_back({std::move(text), list[i].mode});
    }
  }

  int passes(std::string_view field) const {
    const int count = static_cast<int>(filters_.size());
    if (whole_) {
      return list_passes(filters_.data(), count, [&](const Folded& f) {
        return field.size() == f.text.size() &&
               std::equal(field.begin(), field.end(), f.text.begin(),
                          [](char a, char folded) { return fold_ascii(a) == folded; });
      });
    }
    std::string_view folded = fold_into(field, &thread_scratch<FoldedTexts>().field);
    return list_passes(filters_.data(), count,
                       [&](const Folded& f) { return search_folded(folded, f.text) != 0; });
  }

 private:
  struct Folded {
    std::string text;
    int mode;
  };
  std::vector<Folded> filters_;
  bool whole_;
};

// One text category's verdicts for every id of its pool (or every label
// set), shared by all walks under one state of its list. Each is decided on
// first sight by whichever thread meets it first; two threads meeting it at
// once decide the same.
class TextVerdicts {
 public:
  // pool nullptr: ids are label sets and the text is their annotation.
  TextVerdicts(FilterList list, const TextPool* pool, std::uint32_t ids, FoldedList filters)
      : list_(list),
        changes_(list_changes[static_cast<int>(list)]),
        releases_(entry_store.releases),
        pool_(pool),
        ids_(ids),
        filters_(std::move(filters)),
        verdicts_(new std::atomic<std::uint8_t>[ids]()) {}

  // Still true of the list and the store as they are now.
  bool current() const { return holds() && (!pool_ || pool_->size() == ids_); }
  // True of the ids it has, while the pool has grown since: a load that
  // hands its records on counts run by run, and each run would otherwise
  // decide every text of the pool again.
  bool holds() const {
    return changes_ == list_changes[static_cast<int>(list_)] && releases_ == entry_store.releases;
  }
  // Takes over what earlier decided of the same pool under the same list.
  void take_over(const TextVerdicts& earlier) {
    for (std::uint32_t id = 0; id < earlier.ids_ && id < ids_; ++id) {
      verdicts_[id].store(earlier.verdicts_[id].load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
    }
  }

  int passes(std::uint32_t id) const {
    const std::uint8_t v = verdicts_[id].load(std::memory_order_relaxed);
    return v == kUnknown ? decide(id) : v == kPass;
  }

 private:
  // Out of line: a first sight is rare, and inlined its registers and frame
  // were paid by every record's test.
  [[gnu::noinline]] int decide(std::uint32_t id) const {
    const std::string_view text = pool_ ? pool_->view(id) : annotation_text(id);
    const std::uint8_t v = filters_.passes(text) ? kPass : kReject;
    verdicts_[id].store(v, std::memory_order_relaxed);
    return v == kPass;
  }

  static constexpr std::uint8_t kUnknown = 0, kReject = 1, kPass = 2;
  FilterList list_;
  std::uint64_t changes_, releases_;
  const TextPool* pool_;
  std::uint32_t ids_;
  FoldedList filters_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> verdicts_;
};

// The verdicts in force, kept between walks. Never destroyed, like the pool
// whose threads may use them.
struct KeptVerdicts {
  Mutex mutex;
  std::shared_ptr<const TextVerdicts> ip GUARDED_BY(mutex), method GUARDED_BY(mutex),
      user_agent GUARDED_BY(mutex), url GUARDED_BY(mutex), annotation GUARDED_BY(mutex);
};

KeptVerdicts& kept_verdicts() {
  static auto* kept = new KeptVerdicts;
  return *kept;
}

// The category's verdicts, kept ones while they hold; none while its list
// is empty. Under the kept verdicts' lock.
template <class Element>
const TextVerdicts* verdicts_for(std::shared_ptr<const TextVerdicts>* kept, FilterList list,
                                 const Element* filter_list, int count, const TextPool* pool,
                                 std::uint32_t ids, bool whole = false) {
  if (count == 0) {
    kept->reset();
    return nullptr;
  }
  if (!*kept || !(*kept)->current()) {
    std::shared_ptr<const TextVerdicts> earlier;
    if (*kept && (*kept)->holds()) earlier = std::move(*kept);
    kept->reset();  // its memory goes before the new table's comes
    auto made =
        std::make_shared<TextVerdicts>(list, pool, ids, FoldedList(filter_list, count, whole));
    if (earlier) made->take_over(*earlier);
    *kept = std::move(made);
  }
  return kept->get();
}

}  // namespace

int compare_times(const DateTime& a, const DateTime& b) {
  const int left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  // The first part that differs decides: January 31, 23:59:59 comes before February 1, 00:00:00 of
  // the same year on the month alone.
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
  // This filter is one setting and not a list, so the common rule shrinks to a comparison; mode
  // means nothing unless active is 1.
  if (f.active != 1) return 1;
  return f.mode == FILTER_INCLUDE ? flag == 1 : flag != 1;
}

int annotation_matches(std::string_view annotation) {
  return text_list_passes(filters.annotation_filters, filters.annotation_filter_count, annotation);
}

struct FilterWalk::Verdicts {
  // The tables, held for the walk's life, and plain pointers to them for
  // the tests of each record (nullptr: the category passes everything).
  std::shared_ptr<const TextVerdicts> held[5];
  const TextVerdicts *ip, *method, *user_agent, *url, *annotation;

  int passes(int index) const;
};

FilterWalk::FilterWalk() {
  if (active_filter_count() == 0) return;
  auto v = std::make_shared<Verdicts>();
  KeptVerdicts& kept = kept_verdicts();
  MutexLock lock(kept.mutex);
  v->ip = verdicts_for(&kept.ip, FilterList::ip, filters.ip_filters, filters.ip_filter_count,
                       &ip_texts, ip_texts.size(), true);
  v->method = verdicts_for(&kept.method, FilterList::method, filters.method_filters,
                           filters.method_filter_count, &method_texts, method_texts.size());
  v->user_agent = verdicts_for(&kept.user_agent, FilterList::useragent, filters.useragent_filters,
                               filters.useragent_filter_count, &user_agent_texts,
                               user_agent_texts.size());
  v->url = verdicts_for(&kept.url, FilterList::url, filters.url_filters, filters.url_filter_count,
                        &url_texts, url_texts.size());
  // Per label set: few occur, and the annotation text is built from them.
  v->annotation = verdicts_for(&kept.annotation, FilterList::annotation, filters.annotation_filters,
                               filters.annotation_filter_count, nullptr, 1u << LABEL_COUNT);
  v->held[0] = kept.ip;
  v->held[1] = kept.method;
  v->held[2] = kept.user_agent;
  v->held[3] = kept.url;
  v->held[4] = kept.annotation;
  verdicts_ = std::move(v);
}

// Defaulted here and not in the class, because unique_ptr needs the complete Verdicts type to
// delete it.
FilterWalk::~FilterWalk() = default;

namespace {

int text_passes(const TextVerdicts* verdicts, std::uint32_t id) {
  return !verdicts || verdicts->passes(id);
}

}  // namespace

// Cheap tests first; the first rejection decides.
inline int FilterWalk::Verdicts::passes(int index) const {
  const LogEntry& e = all_entries[index];
  const std::uint32_t labels = all_entries.labels(index);
  return status_code_matches(e.status_code()) && is_annotated(labels != 0) &&
         time_matches(e.time()) && text_passes(ip, e.ip_id) && text_passes(method, e.method_id()) &&
         text_passes(user_agent, e.user_agent_id) && text_passes(url, e.url_id) &&
         text_passes(annotation, labels);
}

int FilterWalk::passes(int index) const { return !verdicts_ || verdicts_->passes(index); }

std::uint64_t FilterWalk::passing_bits(int first, std::uint64_t among) const {
  if (!verdicts_) return among;
  const Verdicts& v = *verdicts_;
  std::uint64_t bits = 0;
  for (std::uint64_t left = among; left != 0; left &= left - 1) {
    const int k = std::countr_zero(left);
    bits |= static_cast<std::uint64_t>(v.passes(first + k)) << k;
  }
  return bits;
}

int walk_piece_records() {
  static const int records = [] {
    const long n = test_setting("ORVANTIL_TEST_WALK_RECORDS");
    return n >= 64 && n <= (1 << 20) && n % 64 == 0 ? static_cast<int>(n) : 4096;
  }();
  return records;
}

std::uint64_t low_bits(int n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

int count_filtered_entries() { return count_filtered_in(0, total_entries); }

int count_filtered_in(int from, int to) {
  if (active_filter_count() == 0) return to - from;
  // The console counts before every menu: on the pool, in pieces of
  // records, all sharing one walk.
  const int piece = walk_piece_records();
  const int pieces = (to - from + piece - 1) / piece;
  const FilterWalk walk;
  std::vector<int> passing(static_cast<std::size_t>(pieces), 0);
  parallel_for(passing.size(), [&](std::size_t k) {
    const int first = from + static_cast<int>(k) * piece;
    const int end = std::min(to, first + piece);
    int n = 0;
    for (int i = first; i < end; i += 64) {
      n += std::popcount(walk.passing_bits(i, low_bits(end - i)));
    }
    passing[k] = n;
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
  changed(FilterList::status);
  filters.status_filters[filters.status_filter_count++] = {code, mode};
  return true;
}

bool add_time_filter(const DateTime& start, const DateTime& end, int mode) {
  if (filters.time_filter_count >= MAX_FILTERS) return false;
  changed(FilterList::time);
  filters.time_filters[filters.time_filter_count++] = {start, end, mode};
  return true;
}

bool add_text_filter(FilterList list, std::string_view text, int mode) {
  changed(list);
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

// mode keeps its old value, which is_annotated ignores while active is 0.
void clear_annotated_filter() { filters.annotated_filter.active = 0; }

void remove_filter(FilterList list, int k) {
  changed(list);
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
    changed(list);
  }
  filters.annotated_filter.active = 0;
}

}  // namespace orvantil
