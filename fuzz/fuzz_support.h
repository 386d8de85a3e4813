// Shared set-up of the fuzz targets: output to /dev/null, and every end of
// the process turned into an exception so the target can go on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvantil::fuzz {

struct ProcessEnd {
  int status;
};

// Once per process: stdout to /dev/null, end handler that throws ProcessEnd,
// a scratch working directory. Returns that directory.
const std::string& init();

// Writes bytes to path (replacing it).
void write_file(const std::string& path, const void* data, std::size_t size);

// A small, fixed access log with records of every kind, written once; its path.
const std::string& fixture_log();

// Fresh store, filters and counters, with the fixture loaded when wanted.
void fresh_state(bool load_fixture);

}  // namespace orvantil::fuzz
