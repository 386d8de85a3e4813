/*
 * Prints debug lines only while a flag is set, and ends the run through an optional handler.
 */
#include "store/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace orvantil {

int flag_verbose = 0;

namespace {
EndHandler end_handler = nullptr;
}

// Replaces any earlier handler; null leaves just the flush and exit.
void set_end_handler(EndHandler handler) { end_handler = handler; }

void end_process(int status) {
  // Comes before the handler, since one that does not return would skip the flush in std::exit.
  std::fflush(stdout);
  if (end_handler) end_handler(status);
  std::exit(status);
}

void debug_printf(const char* fmt, ...) {
  if (!flag_verbose) return;
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
}

}  // namespace orvantil
