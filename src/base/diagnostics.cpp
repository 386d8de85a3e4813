#include "base/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace orvantil {

int flag_verbose = 0;

namespace {
EndHandler end_handler = nullptr;
bool run_incomplete = false;
}  // namespace

void set_end_handler(EndHandler handler) { end_handler = handler; }

void mark_run_incomplete() { run_incomplete = true; }

void end_process(int status) {
  // On a full disk or a closed descriptor the report is lost: that must not
  // end as a success. A closed pipe ends the process by SIGPIPE before this.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("orvantil: Fehler beim Schreiben der Standardausgabe\n", stderr);
    status = 1;
  }
  if (status == 0 && run_incomplete) status = 1;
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

long test_setting(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *end == '\0' && n >= 1 ? n : 0;
}

}  // namespace orvantil
