#include "filter/filter_args.h"

namespace orvantil {

// Placeholder until the filter parser lands.
int parse_filter_argument(const char*) { return 0; }

}  // namespace orvantil
