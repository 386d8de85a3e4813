#include "filter/filter_summary.h"

#include <cstdio>

#include "base/text_util.h"
#include "filter/filter_set.h"

namespace orvantil {

namespace {

// prefix, then each element (comma-separated, "!" before an exclusion), then
// one blank; nothing for an empty list. Written piece by piece: a full list
// of long URL filters runs to some 820,000 characters.
template <class Element, class Print>
void print_category(const char* prefix, const Element* list, int count, Print&& print) {
  if (count == 0) return;
  std::fputs(prefix, stdout);
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::fputc(',', stdout);
    if (list[i].mode == FILTER_EXCLUDE) std::fputc('!', stdout);
    print(list[i]);
  }
  std::fputc(' ', stdout);
}

template <class Element>
void print_texts(const char* prefix, const Element* list, int count) {
  print_category(prefix, list, count, [](const Element& e) { print_escaped(e.text); });
}

}  // namespace

// The time ranges follow the URL filters here, unlike their storage order.
void print_filter_args() {
  if (active_filter_count() == 0) return;
  std::fputs("-f ", stdout);
  print_category("--status=", filters.status_filters, filters.status_filter_count,
                 [](const StatusFilter& f) { std::printf("%d", f.code); });
  print_texts("--method=", filters.method_filters, filters.method_filter_count);
  print_texts("--ip=", filters.ip_filters, filters.ip_filter_count);
  print_texts("--useragent=", filters.useragent_filters, filters.useragent_filter_count);
  print_texts("--url=", filters.url_filters, filters.url_filter_count);
  print_category("--timerange=", filters.time_filters, filters.time_filter_count,
                 [](const TimeRangeFilter& f) {
                   std::printf("%04d-%02d-%02d-%02d-%02d-%02d:%04d-%02d-%02d-%02d-%02d-%02d",
                               f.start.year, f.start.month, f.start.day, f.start.hour,
                               f.start.minute, f.start.second, f.end.year, f.end.month, f.end.day,
                               f.end.hour, f.end.minute, f.end.second);
                 });
  if (filters.annotated_filter.active == 1) {
    std::fputs("--annotated=", stdout);
    if (filters.annotated_filter.mode == FILTER_EXCLUDE) std::fputc('!', stdout);
    std::fputs("true ", stdout);
  }
  print_texts("--annotation=", filters.annotation_filters, filters.annotation_filter_count);
  std::fputc('\n', stdout);
}

}  // namespace orvantil
