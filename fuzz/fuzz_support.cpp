/*
 * Gives each fuzz input a clean start inside one long-lived process. The first call of init()
 * silences stdout, installs the throwing end handler and moves into a scratch directory;
 * fixture_log() builds on that directory, and fresh_state() resets the globals before it loads and
 * annotates the fixture.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "annotate/annotator.h"
#include "base/diagnostics.h"
#include "filter/filter_set.h"
#include "input/log_loader.h"
#include "store/entry_store.h"

namespace orvantil::fuzz {

namespace {
[[noreturn]] void throw_end(int status) { throw ProcessEnd{status}; }
}  // namespace

const std::string& init() {
  static const std::string dir = [] {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    set_end_handler(throw_end);
    char tmpl[] = "/tmp/orvantil-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so the template must be a writable array; the returned
    // string copies it before the array goes away.
    const char* made = mkdtemp(tmpl);
    if (!made || chdir(made) != 0) std::abort();
    return std::string(made);
  }();
  return dir;
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  // With size 0 nothing is written, yet the "wb" open has already left an empty file.
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

const std::string& fixture_log() {
  static const std::string path = [] {
    std::string p = init() + "/fixture.log";
    const char* text =
        "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" \"Mozilla/5.0\" \"-\"\n"
        "203.0.113.7 - - [05/Mar/2024:14:02:09 +0200] \"GET /.env HTTP/1.1\" 404 162 \"-\" \"curl/8.5.0\" \"-\"\n"
        "192.0.2.66 - - [31/Aug/2025:09:12:01 +0200] \"\\x16\\x03\\x01\\x00\" 400 157 \"-\" \"-\" \"-\"\n"
        "198.51.100.23 - jane doe [31/Aug/2025:13:40:10 +0200] \"POST /login HTTP/1.1\" 401 44 \"https://a/\" \"python-requests/2.31\" \"-\"\n"
        "2001:db8::1 - - [01/Sep/2025:23:59:59 -0530] \"PROPFIND / HTTP/1.1\" 405 166 \"-\" \"Mozilla/5.0 (X11)\" \"-\"\n"
        "10.0.0.5 - - [01/Sep/2025:10:00:00 +0000] \"GET /api/v1/x?id=1%20union%20select%201 HTTP/1.1\" 429 88 \"-\" \"sqlmap/1.8\" \"-\"\n"
        "10.0.0.50 - - [01/Sep/2025:10:00:01 +0000] \"GET /admin/users HTTP/1.1\" 403 10 \"-\" \"Mozilla/5.0\" \"-\"\n"
        "110.0.0.55 - - [01/Sep/2025:10:00:02 +0000] \"GET /shop/item/1 HTTP/1.1\" 200 5120 \"-\" \"Mozilla/5.0\" \"-\"\n";
    std::string s(text);
    write_file(p, s.data(), s.size());
    return p;
  }();
  return path;
}

void fresh_state(bool load_fixture) {
  cleanup_memory();
  reset_filters();
  // The annotation pass adds to this counter and never resets it, so hits from the previous input
  // would otherwise carry over.
  suspicious_patterns_count = 0;
  flag_verbose = 0;
  allocate_initial_memory();
  if (load_fixture) {
    load_log_file(fixture_log().c_str());
    annotate_suspicious_entries();
  }
}

}  // namespace orvantil::fuzz
