// The active filters as one reusable "-f --status=... " argument line.
#pragma once

namespace orvantil {

// Prints the filter set as command-line arguments ("-f " then every
// non-empty category, each ending in a blank, then a line break); prints
// nothing at all while no filter is set. Changes nothing, cannot end the run.
void print_filter_args();

}  // namespace orvantil
