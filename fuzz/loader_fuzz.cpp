// A file's bytes through the whole loader. The first byte chooses how they
// arrive: as a plain log, as the raw bytes of a .gz file, or gzip-compressed
// (and then maybe cut). Records may never outnumber the lines.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "annotate/annotator.h"
#include "fuzz_support.h"
#include "input/log_loader.h"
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::init();
  if (size < 2) return 0;
  const int mode = data[0] % 3;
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
  std::size_t lines = std::count(data, data + size, '\n') + 1;
  try {
    fuzz::fresh_state(false);
    load_log_file(path.c_str());
    annotate_suspicious_entries();
    if (mode != 1 && static_cast<std::size_t>(total_entries) > lines) __builtin_trap();
  } catch (const fuzz::ProcessEnd& end) {
    if (end.status != 1) __builtin_trap();
  }
  cleanup_memory();
  return 0;
}
