/*
 * Holds the Ctrl-C request flag and turns a pending request into one notice and a reset.
 */
#include "report/interruption.h"

#include <cstdio>

namespace orvantil {

volatile std::sig_atomic_t interrupt_requested = 0;

bool report_interrupted() {
  if (!interrupt_requested) return false;
  interrupt_requested = 0;
  std::fputs("\nAnzeige abgebrochen.\n", stdout);
  return true;
}

}  // namespace orvantil
