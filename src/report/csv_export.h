// The Timesketch CSV timeline of the records that pass the filters.
#pragma once

namespace orvantil {

// Writes NAME.csv (asks for NAME when name is null). Returns true when the
// file was written completely; every outcome is reported on stdout.
bool export_filtered_entries(const char* name);

}  // namespace orvantil
