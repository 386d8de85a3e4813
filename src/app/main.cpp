/*
 * Runs the program and ends the process with its status.
 */
#include "app/run_modes.h"
#include "base/diagnostics.h"

// Status 0 still becomes 1 if flushing stdout fails.
int main(int argc, char** argv) { orvantil::end_process(orvantil::run_orvantil(argc, argv)); }
