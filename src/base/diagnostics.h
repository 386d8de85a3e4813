// The verbose switch, its DEBUG lines, and the one way the process ends.
#pragma once

namespace orvantil {

extern int flag_verbose;  // 1 after -v: DEBUG lines are printed

// Prints only after -v; fmt is the complete line, "DEBUG: " and "\n" included.
[[gnu::format(printf, 1, 2)]] void debug_printf(const char* fmt, ...);

// Every end of the process goes through here: stdout is flushed (if any
// write to it failed, the status becomes 1 and stderr says so), then the end
// handler (if any) runs, then the process exits with status. A handler may
// throw to unwind instead, which the fuzz targets use to go on.
[[noreturn]] void end_process(int status);
// From now on an end with status 0 becomes an end with status 1: the run
// goes on and prints all it has, but its answer is not the whole one.
void mark_run_incomplete();
using EndHandler = void (*)(int status);
// Installs the handler end_process calls before it exits; nullptr removes
// it. Used by the fuzz targets.
void set_end_handler(EndHandler handler);

// What an ORVANTIL_TEST_* variable asks of a knob the tests turn (smaller
// blocks, runs, budgets, so that a few lines take every path): its number
// when it holds one from 1 up, else 0.
long test_setting(const char* name);

}  // namespace orvantil
