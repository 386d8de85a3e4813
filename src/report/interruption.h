// Ctrl-C as the reports see it: the console's signal handler raises the
// request, the listing and ranking walks poll it between records and stop.
#pragma once
#include <csignal>

namespace orvantil {

// Nonzero from a Ctrl-C until someone answers it; written by a signal handler.
extern volatile std::sig_atomic_t interrupt_requested;

// For a report after its walk: false when nothing cut it short. Otherwise
// prints "\nAnzeige abgebrochen.", clears the request and returns true, so
// the caller skips the rest of its output and the menu goes on.
bool report_interrupted();

}  // namespace orvantil
