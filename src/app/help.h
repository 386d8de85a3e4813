// The program's own usage text and the line that names its build.
#pragma once

namespace orvantil {

// Prints the usage text with program (argv[0] as given) in the usage lines.
void print_help(const char* program);

// Prints the version and the optional parts the binary was built with, as
// "orvantil 1.0.0: gzip ISA-L, Zeilenbearbeitung libedit" (or what it lacks).
void print_version();

}  // namespace orvantil
