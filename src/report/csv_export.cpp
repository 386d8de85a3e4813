#include "report/csv_export.h"

#include <cstdio>

namespace orvantil {

// Placeholder until the export lands.
bool export_filtered_entries(const char*) {
  std::printf("INFO: Der CSV-Export ist in dieser Version noch nicht verfügbar.\n");
  return false;
}

}  // namespace orvantil
