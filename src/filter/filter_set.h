// The one process-wide filter set and its matching rule.
#pragma once

namespace orvantil {

// 1 when record index passes every category of the filter set.
int passes_filter(int index);

// Number of records 0 .. total_entries - 1 that pass.
int count_filtered_entries();

}  // namespace orvantil
