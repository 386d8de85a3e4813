// The small log the console's end-to-end tests run on.
#pragma once
#include <string>

namespace orvantil::test {

// Three clients, three labelled records, two user agents that differ only
// in case, two records from curl/8.5.0.
inline const std::string kConsoleLog =
    "10.0.0.1 - - [31/Aug/2025:08:00:01 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0\" \"-\"\n"
    "10.0.0.2 - - [31/Aug/2025:08:05:10 +0000] \"GET /.git/config HTTP/1.1\" 404 153 \"-\" \"curl/8.5.0\" \"-\"\n"
    "10.0.0.1 - - [31/Aug/2025:09:12:00 +0000] \"POST /wp-login.php HTTP/1.1\" 401 98 \"-\" \"Mozilla/5.0\" \"-\"\n"
    "192.168.1.50 - - [31/Aug/2025:10:00:00 +0000] \"GET /api/v1/items HTTP/1.1\" 200 2048 \"-\" \"mozilla/5.0\" \"-\"\n"
    "10.0.0.2 - - [31/Aug/2025:11:30:45 +0000] \"PROPFIND /dav/ HTTP/1.1\" 405 0 \"-\" \"curl/8.5.0\" \"-\"\n"
    "10.0.0.1 - - [31/Aug/2025:12:00:00 +0000] \"GET /images/logo.png HTTP/1.1\" 304 0 \"-\" \"Mozilla/5.0\" \"-\"\n";

// The first line of kConsoleLog, lines times.
inline std::string repeated_log(int lines) {
  const std::string first = kConsoleLog.substr(0, kConsoleLog.find('\n') + 1);
  std::string log;
  for (int i = 0; i < lines; ++i) log += first;
  return log;
}

}  // namespace orvantil::test
