#include "console/main_menu.h"

#include <cstdio>

namespace orvantil {

// Placeholder until the console lands.
void run_main_loop() {
  std::printf("INFO: Der interaktive Modus ist in dieser Version noch nicht verfügbar.\n");
}

}  // namespace orvantil
