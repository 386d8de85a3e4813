// The filter documentation screen of the filter management menu.
#pragma once

namespace orvantil {

// Prints the fixed documentation of filter syntax, logic, examples and
// labels. Reads nothing and cannot end the run.
void print_filter_examples();

}  // namespace orvantil
