// One line through the parser: no crash, every field within its width and
// within the line.
#include <cstdint>
#include <string_view>

#include "input/line_parser.h"

using namespace orvantil;

namespace {
// An empty field passes before its pointer is compared, so it need not point into the line.
// Otherwise both ends must lie within it; ending exactly at the line's end is allowed.
bool inside(std::string_view field, std::string_view line) {
  return field.empty() ||
         (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  ParsedLine f;
  // Fields are checked after a successful parse alone; a rejected line is a valid outcome, not a
  // finding.
  if (parse_line_fields(line, &f) != LineError::none) return 0;
  // A size equal to the width already traps, so the longest field accepted is width - 1 bytes.
  if (f.ip_address.size() >= IP_WIDTH || f.method.size() >= METHOD_WIDTH ||
      f.url_path.size() >= URL_WIDTH || f.referrer.size() >= REFERRER_WIDTH ||
      f.user_agent.size() >= USER_AGENT_WIDTH) {
    __builtin_trap();
  }
  // The method "ATYPICAL" is exempt because that text need not be a slice of the line.
  if (!inside(f.ip_address, line) || !inside(f.url_path, line) || !inside(f.referrer, line) ||
      !inside(f.user_agent, line) || (f.method != "ATYPICAL" && !inside(f.method, line))) {
    __builtin_trap();
  }
  if (f.status_code < 0 || f.bytes_sent < 0 || f.time.day < 0 || f.time.year < 0) __builtin_trap();
  return 0;
}
