// The program entry: argument scan, the one-mode rule and the four run modes.
#pragma once

namespace orvantil {

// Runs the whole program on the command line; returns the exit status for
// end_process (fatal errors, memory exhaustion included, end the process
// from inside with status 1).
int run_orvantil(int argc, char** argv);

}  // namespace orvantil
