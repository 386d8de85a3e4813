// A --log-format text and a line (separated by the first NUL) through the
// format compiler and the matcher: no crash; a line that matches gives
// fields within their widths and no reason, one that does not gives one.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "input/log_format.h"

using namespace orvantil;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  LogFormat format;
  std::string error;
  if (!compile_log_format(input.substr(0, nul), &format, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  // A copy of its own, so that a view past the line's end shows under ASan.
  const std::string line(input.substr(nul + 1));
  ParsedLine f;
  const LineError result = match_log_line(format, line, &f);
  const std::string reason = log_mismatch_reason(format, line);
  if ((result == LineError::none) != reason.empty()) __builtin_trap();
  if (result != LineError::none) return 0;
  if (f.ip_address.size() >= IP_WIDTH || f.method.size() >= METHOD_WIDTH ||
      f.url_path.size() >= URL_WIDTH || f.referrer.size() >= REFERRER_WIDTH ||
      f.user_agent.size() >= USER_AGENT_WIDTH) {
    __builtin_trap();
  }
  volatile char sink = 0;
  for (std::string_view v : {f.ip_address, f.method, f.url_path, f.referrer, f.user_agent}) {
    for (char c : v) sink = static_cast<char>(sink ^ c);
  }
  if (f.status_code < 0 || f.bytes_sent < 0) __builtin_trap();
  forget_rewritten_texts();
  return 0;
}
