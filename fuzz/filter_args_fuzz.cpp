// Filter arguments (NUL-separated) into the filter set, then the summary line
// and a count over a small fixed log with whatever filters were accepted. A
// walk remembers verdicts per distinct text, so its answer for a record must
// not depend on which records it met before: forward, backward and a fresh
// walk for the record alone must agree, and the count with them.
#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter_args.h"
#include "filter/filter_set.h"
#include "filter/filter_summary.h"
#include "fuzz_support.h"
#include "store/entry_store.h"

using namespace orvantil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::init();
  static bool loaded = false;
  if (!loaded) {
    fuzz::fresh_state(true);
    loaded = true;
  }
  reset_filters();
  std::string all(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(start, end - start);
    parse_filter_argument(arg.c_str());
    start = end + 1;
  }
  print_filter_args();
  std::vector<int> forward(total_entries), backward(total_entries);
  {
    FilterWalk walk;
    for (int i = 0; i < total_entries; ++i) forward[i] = walk.passes(i);
  }
  {
    FilterWalk walk;
    for (int i = total_entries - 1; i >= 0; --i) backward[i] = walk.passes(i);
  }
  int walked = 0;
  for (int i = 0; i < total_entries; ++i) {
    if (forward[i] != backward[i] || forward[i] != FilterWalk().passes(i)) __builtin_trap();
    walked += forward[i];
  }
  if (count_filtered_entries() != walked || active_filter_count() < 0) __builtin_trap();
  return 0;
}
