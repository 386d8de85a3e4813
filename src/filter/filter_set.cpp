#include "filter/filter_set.h"

#include "store/entry_store.h"

namespace orvantil {

FilterSet filters;

// Placeholder until the filter set lands: every record passes.
int passes_filter(int) { return 1; }

int count_filtered_entries() { return total_entries; }

}  // namespace orvantil
