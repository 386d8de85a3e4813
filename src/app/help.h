// The program's own usage text.
#pragma once

namespace orvantil {

// Prints the usage text with program (argv[0] as given) in the usage lines.
void print_help(const char* program);

}  // namespace orvantil
