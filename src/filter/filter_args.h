// Command-line filter arguments ("--status=200,!404") into the filter set.
#pragma once

namespace orvantil {

// 1 when the argument named a known category, whatever became of its items;
// 0 otherwise. Reports every refused item or argument on stdout.
int parse_filter_argument(const char* argument);

}  // namespace orvantil
