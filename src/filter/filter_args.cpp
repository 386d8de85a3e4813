#include "filter/filter_args.h"

#include <cstdio>

namespace orvantil {

// Placeholder until the filter parser lands.
int parse_filter_argument(const char*) {
  std::printf("INFO: Filter sind in dieser Version noch nicht verfügbar.\n");
  return 0;
}

}  // namespace orvantil
