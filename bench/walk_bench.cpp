// Times the console's walks over a loaded log: the status screen, the
// preview, the guarded full listing, the annotated listing, both rankings
// and the count, each under a few filter sets.
//
//   walk_bench LOG [RUNS [FILTERS]]   (stdout: the reports; stderr: a line per walk)
//
// FILTERS picks the filter sets whose name starts with it.
//
// "cold" is the first walk after the filter set changed (it pays for the
// filters' verdicts), "warm" a repeat under the same set. Medians of RUNS
// (default 5), in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "annotate/annotator.h"
#include "base/workers.h"
#include "console/main_menu.h"
#include "filter/filter_args.h"
#include "filter/filter_set.h"
#include "input/log_loader.h"
#include "report/listings.h"
#include "report/rankings.h"
#include "store/entry_store.h"

namespace {

using namespace orvantil;

struct FilterCase {
  const char* name;
  std::vector<const char*> args;
};

struct Walk {
  const char* name;
  std::function<void()> run;
};

void set_filters(const FilterCase& c) {
  reset_filters();
  for (const char* a : c.args) parse_filter_argument(a);
}

double ms_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  std::fflush(stdout);
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: walk_bench LOG [RUNS [FILTERS]]\n", stderr);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  allocate_initial_memory();
  load_log_file(argv[1]);
  annotate_suspicious_entries();

  const FilterCase cases[] = {
      {"URL none has", {"--url=/no/such/page"}},
      {"rare URL", {"--url=/.git/HEAD"}},
      {"404, no bots", {"--status=404", "--useragent=!bot"}},
      {"address and annotated", {"--ip=!10.", "--annotated=true"}},
  };
  const Walk walks[] = {
      {"status screen", [] { show_status(); }},
      {"preview (10 rows)", [] { show_filtered_entries(10); }},
      {"count", [] { std::printf("%d\n", count_filtered_entries()); }},
      {"top addresses", [] { show_top_x_ips(); }},
      {"top user agents", [] { show_top_user_agents(); }},
      {"annotated listing", [] { show_annotated_entries(); }},
  };
  std::fprintf(stderr, "%d records, %d threads, medians of %d runs\n", total_entries,
               thread_count(), runs);
  std::fprintf(stderr, "%-24s %-20s %9s %9s %9s\n", "filters", "walk", "cold ms", "warm ms",
               "passing");
  const std::string_view only = argc > 3 ? argv[3] : "";
  for (const FilterCase& c : cases) {
    if (!std::string_view(c.name).starts_with(only)) continue;
    set_filters(c);
    const int passing = count_filtered_entries();
    for (const Walk& w : walks) {
      std::vector<double> cold, warm;
      for (int i = 0; i < runs; ++i) {
        set_filters(c);
        cold.push_back(ms_of(w.run));
        warm.push_back(ms_of(w.run));
      }
      std::fprintf(stderr, "%-24s %-20s %9.1f %9.1f %9d\n", c.name, w.name, median(cold),
                   median(warm), passing);
    }
    // The full listing only where the console would show it unasked.
    if (passing <= 1000) {
      std::vector<double> t;
      for (int i = 0; i < runs; ++i) t.push_back(ms_of([] { show_filtered_entries(0); }));
      std::fprintf(stderr, "%-24s %-20s %9s %9.1f %9d\n", c.name, "full listing", "-", median(t),
                   passing);
    }
  }
  cleanup_memory();
  return 0;
}
