#include "input/gzunpack.h"

#include <zlib.h>

#include <cstring>

#include "input/progress.h"

namespace orvantil {

struct GzipStream {
  std::FILE* in;
  z_stream zs;
  unsigned char input[65536];
  bool in_member = false;      // bytes of a member have been fed and it has not ended
  bool after_member = false;   // a member ended: zero padding may follow
  int end_code = 1;            // 1 while running, then 0 clean or -1 damaged
};

GzipStream* gzOpenStream(std::FILE* in) {
  auto* s = new GzipStream;
  s->in = in;
  std::memset(&s->zs, 0, sizeof s->zs);
  if (inflateInit2(&s->zs, 15 + 16) != Z_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

void gzCloseStream(GzipStream* s) {
  if (!s) return;
  inflateEnd(&s->zs);
  delete s;
}

long gzReadStream(void* stream, char* dst, std::size_t cap) {
  auto* s = static_cast<GzipStream*>(stream);
  z_stream& zs = s->zs;
  std::size_t produced = 0;
  while (s->end_code == 1 && produced < cap) {
    if (zs.avail_in == 0) {
      std::size_t n = std::fread(s->input, 1, sizeof s->input, s->in);
      progress_consumed(n);
      if (n == 0) {
        // A member that never reached its end is a cut-off file.
        s->end_code = (std::ferror(s->in) || s->in_member) ? -1 : 0;
        break;
      }
      zs.next_in = s->input;
      zs.avail_in = static_cast<uInt>(n);
    }
    if (s->after_member) {
      while (zs.avail_in > 0 && *zs.next_in == 0) ++zs.next_in, --zs.avail_in;
      if (zs.avail_in == 0) continue;
      s->after_member = false;
    }
    s->in_member = true;
    zs.next_out = reinterpret_cast<Bytef*>(dst + produced);
    zs.avail_out = static_cast<uInt>(cap - produced);
    int ret = inflate(&zs, Z_NO_FLUSH);
    produced = cap - zs.avail_out;
    if (ret == Z_STREAM_END) {
      s->in_member = false;
      s->after_member = true;
      inflateReset(&zs);
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      s->end_code = -1;  // data, stream or memory error, or a dictionary request
    }
  }
  if (produced > 0) return static_cast<long>(produced);
  return s->end_code == 1 ? 0 : s->end_code;
}

}  // namespace orvantil
