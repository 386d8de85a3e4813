// A file's bytes through the whole loader. The first byte chooses how they
// arrive: as a plain log, as the raw bytes of a .gz file, or gzip-compressed
// (and then maybe cut), how many threads the second load takes, whether bad
// lines are skipped and whether the lines are json of a log_format. Records
// may never outnumber the lines, and a load on several threads, cut into
// blocks of a few lines, must leave what the serial load leaves: the same
// output, the same end, the same records and ids.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "annotate/annotator.h"
#include "base/diagnostics.h"
#include "base/workers.h"
#include "fuzz_support.h"
#include "input/log_format.h"
#include "input/log_loader.h"
#include "input/skipped_lines.h"
#include "store/entry_store.h"

using namespace orvantil;

namespace {
std::string gzip_of(const std::uint8_t* data, std::size_t size) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, size) + 64, '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Everything a load of path on threads leaves that a user could see, as
// text: what it printed, how the process ended, each record's ids, texts,
// file and labels (not the parse time, which the clock decides).
std::string outcome_of(const std::string& path, int threads, std::size_t lines, bool raw_gzip) {
  const std::string printed = fuzz::init() + "/printed.txt";
  if (!std::freopen(printed.c_str(), "w", stdout)) std::abort();
  set_thread_count(threads);
  std::ostringstream o;
  try {
    fuzz::fresh_state(false);
    flag_verbose = 1;  // the store's growth lines too
    load_log_file(path.c_str());
    annotate_suspicious_entries();
    if (!raw_gzip && static_cast<std::size_t>(total_entries) > lines) __builtin_trap();
    o << "loaded\n";
  } catch (const fuzz::ProcessEnd& end) {
    if (end.status != 1) __builtin_trap();
    o << "ended " << end.status << '\n';
  }
  std::fflush(stdout);
  std::ostringstream text;
  text << std::ifstream(printed).rdbuf();  // a stream of its own: an empty file fails it
  o << text.str() << '\n'
    << total_entries << ' ' << max_entries << ' ' << suspicious_patterns_count << '\n';
  OriginCursor origins;
  for (int i = 0; i < total_entries; ++i) {
    const LogEntry& e = all_entries[i];
    o << e.ip_id << ' ' << e.url_id << ' ' << e.user_agent_id << ' ' << e.small_ids << ' '
      << e.packed_stamp << ' ' << e.bytes_sent << ' ' << all_entries.labels(i) << ' '
      << e.ip_address() << '|' << e.method() << '|' << e.url_path() << '|' << e.referrer() << '|'
      << e.user_agent() << '|' << e.status_code() << '|' << e.utc_offset_minutes() << '|'
      << origins.source_file(i) << '\n';
  }
  cleanup_memory();
  return o.str();
}

// A json format whose values are rewritten into nginx's default notation.
const LogFormat& json_format() {
  static const LogFormat format = [] {
    LogFormat f;
    std::string error;
    if (!compile_log_format(
            R"(log_format j escape=json '{"a":"$remote_addr","t":"$time_local",')"
            R"('"r":"$request","s":$status,"b":$body_bytes_sent,"u":"$http_user_agent"}';)",
            &f, &error))
      std::abort();
    return f;
  }();
  return format;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Blocks of a line or two, so that a few lines cross many of them. Read
  // once, before the first load.
  static const bool small_blocks = setenv("ORVANTIL_TEST_BLOCK_BYTES", "61", 1) == 0;
  if (!small_blocks) std::abort();
  const std::string& dir = fuzz::init();
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  const int threads = 2 + data[0] / 3 % 3;
  set_skip_invalid(data[0] / 9 % 2 == 1);
  set_active_log_format(data[0] / 18 % 2 == 1 ? &json_format() : nullptr);
  const std::uint8_t cut = data[1];
  data += 2;
  size -= 2;
  std::string path;
  if (mode == 0) {
    path = dir + "/in.log";
    fuzz::write_file(path, data, size);
  } else if (mode == 1) {
    path = dir + "/in.gz";
    fuzz::write_file(path, data, size);
  } else {
    path = dir + "/in.log.gz";
    std::string gz = gzip_of(data, size);
    if (cut) gz.resize(gz.size() * cut / 256);
    fuzz::write_file(path, gz.data(), gz.size());
  }
  const std::size_t lines = std::count(data, data + size, '\n') + 1;
  const std::string serial = outcome_of(path, 1, lines, mode == 1);
  if (outcome_of(path, threads, lines, mode == 1) != serial) __builtin_trap();
  return 0;
}
