#include "input/gzunpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "input/line_reader.h"

#if ORVANTIL_WITH_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include "input/progress.h"

namespace orvantil {

namespace {

enum class Step { more, member_end, damaged };

#if ORVANTIL_WITH_ISAL

// ISA-L decodes the deflate data and checks the trailer (CRC-32 and length);
// the header is read here with zlib's rules, so that what zlib refuses (a
// wrong magic or method, reserved flag bits, a header checksum mismatch)
// stays refused.
class GzipHeader {
 public:
  enum class Result { more, done, bad };

  // Reads header bytes from [*p, end) and moves *p past those it used.
  Result read(const unsigned char** p, const unsigned char* end) {
    while (part_ != HeaderField::done) {
      if (*p == end) return Result::more;
      const unsigned char b = *(*p)++;
      if ((flags_ & kHeaderCrc) && part_ != HeaderField::header_crc)
        crc_ = crc32_gzip_refl(crc_, &b, 1);
      switch (part_) {
        case HeaderField::fixed:
          bytes_[have_++] = b;
          if (have_ == 2 && (bytes_[0] != 0x1f || bytes_[1] != 0x8b)) return Result::bad;
          if (have_ == 4) {
            if (bytes_[2] != 8 || (bytes_[3] & kReserved)) return Result::bad;
            flags_ = bytes_[3];
            if (flags_ & kHeaderCrc) crc_ = crc32_gzip_refl(0, bytes_, 4);
          }
          if (have_ == 10) advance_from(HeaderField::fixed);  // mtime, extra flags, OS
          break;
        case HeaderField::extra_length:
          bytes_[have_++] = b;
          if (have_ == 2) {
            extra_left_ = bytes_[0] | static_cast<std::uint32_t>(bytes_[1]) << 8;
            if (extra_left_ == 0) {
              advance_from(HeaderField::extra);
            } else {
              part_ = HeaderField::extra;
            }
          }
          break;
        case HeaderField::extra:
          if (--extra_left_ == 0) advance_from(HeaderField::extra);
          break;
        case HeaderField::name:
        case HeaderField::comment:
          if (b == 0) advance_from(part_);
          break;
        case HeaderField::header_crc:
          bytes_[have_++] = b;
          if (have_ == 2) {
            if ((bytes_[0] | static_cast<std::uint32_t>(bytes_[1]) << 8) != (crc_ & 0xffff)) {
              return Result::bad;
            }
            part_ = HeaderField::done;
          }
          break;
        case HeaderField::done: break;
      }
    }
    return Result::done;
  }

 private:
  static constexpr unsigned kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10,
                            kReserved = 0xe0;
  // In the order they follow each other; each but fixed is there only when
  // its flag is set (extra follows extra_length).
  enum class HeaderField { fixed, extra_length, extra, name, comment, header_crc, done };

  void advance_from(HeaderField finished) {
    have_ = 0;
    for (int p = static_cast<int>(finished) + 1;; ++p) {
      part_ = static_cast<HeaderField>(p);
      if (part_ == HeaderField::done || (part_ == HeaderField::extra_length && (flags_ & kExtra)) ||
          (part_ == HeaderField::name && (flags_ & kName)) ||
          (part_ == HeaderField::comment && (flags_ & kComment)) ||
          (part_ == HeaderField::header_crc && (flags_ & kHeaderCrc))) {
        return;
      }
    }
  }

  HeaderField part_ = HeaderField::fixed;
  unsigned char bytes_[10];
  std::uint32_t have_ = 0;  // bytes of the current part so far
  std::uint32_t extra_left_ = 0;
  unsigned flags_ = 0;
  std::uint32_t crc_ = 0;
};

struct Decoder {
  inflate_state state;
  GzipHeader header;
  bool in_body = false;
};

bool open_decoder(Decoder* d) {
  isal_inflate_init(&d->state);
  return true;
}

void close_decoder(Decoder*) {}

// Decodes from [*next, *next + *avail) into dst, moving both on.
Step decode(Decoder* d, const unsigned char** next, std::size_t* avail, char* dst, std::size_t room,
            std::size_t* made) {
  *made = 0;
  if (!d->in_body) {
    const unsigned char* end = *next + *avail;
    GzipHeader::Result r = d->header.read(next, end);
    *avail = static_cast<std::size_t>(end - *next);
    if (r == GzipHeader::Result::bad) return Step::damaged;
    if (r == GzipHeader::Result::more) return Step::more;
    isal_inflate_reset(&d->state);
    d->state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    d->in_body = true;
    if (*avail == 0) return Step::more;
  }
  inflate_state& st = d->state;
  st.next_in = const_cast<std::uint8_t*>(*next);
  st.avail_in = static_cast<std::uint32_t>(*avail);
  st.next_out = reinterpret_cast<std::uint8_t*>(dst);
  st.avail_out = static_cast<std::uint32_t>(room);
  int ret = isal_inflate(&st);
  *made = room - st.avail_out;
  *next = st.next_in;
  *avail = st.avail_in;
  // Bad deflate data, a trailer mismatch, or a dictionary request.
  if (ret != ISAL_DECOMP_OK && ret != ISAL_END_INPUT && ret != ISAL_OUT_OVERFLOW) {
    return Step::damaged;
  }
  if (st.block_state != ISAL_BLOCK_FINISH) return Step::more;
  d->header = GzipHeader();
  d->in_body = false;
  return Step::member_end;
}

#else

struct Decoder {
  z_stream zs;
};

bool open_decoder(Decoder* d) {
  d->zs = z_stream{};
  const int ret = inflateInit2(&d->zs, 15 + 16);  // gzip only
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  return ret == Z_OK;
}

void close_decoder(Decoder* d) { inflateEnd(&d->zs); }

Step decode(Decoder* d, const unsigned char** next, std::size_t* avail, char* dst, std::size_t room,
            std::size_t* made) {
  z_stream& zs = d->zs;
  zs.next_in = const_cast<Bytef*>(*next);
  zs.avail_in = static_cast<uInt>(*avail);
  zs.next_out = reinterpret_cast<Bytef*>(dst);
  zs.avail_out = static_cast<uInt>(room);
  int ret = inflate(&zs, Z_NO_FLUSH);
  *made = room - zs.avail_out;
  *next = zs.next_in;
  *avail = zs.avail_in;
  if (ret == Z_STREAM_END) {
    inflateReset(&zs);
    return Step::member_end;
  }
  // zlib allocates its window on the first output: memory running out is
  // no damage of the file.
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  // Data or stream error, or a dictionary request.
  if (ret != Z_OK && ret != Z_BUF_ERROR) return Step::damaged;
  return Step::more;
}

#endif

}  // namespace

// The decoders are always asked for regions of this size, whatever the
// caller reads: what ISA-L gives of a damaged member before it reports the
// fault depends on the room it has, and serial and parallel loads read in
// different sizes yet must get the same bytes.
constexpr std::size_t REGION_BYTES = GZIP_REGION_BYTES;

struct GzipStream {
  std::FILE* in;
  std::atomic<std::uint64_t>* consumed;
  Decoder decoder;
  unsigned char input[65536];
  const unsigned char* next = input;  // unread input: [next, next + avail)
  std::size_t avail = 0;
  bool input_ended = false;   // the file has no more bytes
  bool in_member = false;     // bytes of a member have been fed and it has not ended
  bool after_member = false;  // a member ended: zero padding may follow
  int end_code = 1;           // 1 while running, then 0 clean or -1 damaged
  // A region decoded for a read too small to take it, not yet handed out.
  std::unique_ptr<char[]> held;
  std::size_t held_begin = 0, held_end = 0;
};

GzipStream* gzOpenStream(std::FILE* in, std::atomic<std::uint64_t>* consumed) {
  auto* s = new GzipStream;
  s->in = in;
  s->consumed = consumed;
  if (!open_decoder(&s->decoder)) {
    delete s;
    return nullptr;
  }
  return s;
}

void gzCloseStream(GzipStream* s) {
  if (!s) return;
  close_decoder(&s->decoder);
  delete s;
}

namespace {

// Decodes the next region of REGION_BYTES into dst: fewer bytes only when
// the stream ends there, cleanly or by a fault.
std::size_t decode_region(GzipStream* s, char* dst) {
  std::size_t produced = 0;
  while (s->end_code == 1 && produced < REGION_BYTES) {
    if (s->avail == 0 && !s->input_ended) {
      // Not through stdio: the decoder may run on a thread of its own.
      const long got =
          read_descriptor(fileno(s->in), reinterpret_cast<char*>(s->input), sizeof s->input);
      if (got < 0) {
        s->end_code = -1;
        break;
      }
      const auto n = static_cast<std::size_t>(got);
      if (s->consumed) s->consumed->fetch_add(n, std::memory_order_relaxed);
      if (n == 0) s->input_ended = true;
      s->next = s->input;
      s->avail = n;
    }
    if (s->after_member) {
      while (s->avail > 0 && *s->next == 0) ++s->next, --s->avail;
      if (s->avail == 0) {
        if (s->input_ended) s->end_code = 0;
        continue;
      }
      s->after_member = false;
    }
    if (s->avail == 0 && !s->in_member) {  // a file of zero bytes
      s->end_code = 0;
      break;
    }
    s->in_member = true;
    std::size_t made = 0;
    Step step =
        decode(&s->decoder, &s->next, &s->avail, dst + produced, REGION_BYTES - produced, &made);
    produced += made;
    if (step == Step::member_end) {
      s->in_member = false;
      s->after_member = true;
    } else if (step == Step::damaged || (s->input_ended && made == 0)) {
      // Damaged data, or the decoder has given all it held of a member that
      // never ended: a cut-off file.
      s->end_code = -1;
    }
  }
  return produced;
}

}  // namespace

long gzReadStream(void* stream, char* dst, std::size_t cap) {
  auto* s = static_cast<GzipStream*>(stream);
  std::size_t produced = 0;
  while (produced < cap) {
    if (s->held_begin < s->held_end) {
      const std::size_t n = std::min(cap - produced, s->held_end - s->held_begin);
      std::memcpy(dst + produced, s->held.get() + s->held_begin, n);
      s->held_begin += n;
      produced += n;
      continue;
    }
    if (s->end_code != 1) break;
    if (cap - produced >= REGION_BYTES) {
      produced += decode_region(s, dst + produced);
    } else {
      if (!s->held) s->held = std::make_unique<char[]>(REGION_BYTES);
      s->held_begin = 0;
      s->held_end = decode_region(s, s->held.get());
    }
  }
  if (produced > 0) return static_cast<long>(produced);
  return s->end_code == 1 ? 0 : s->end_code;
}

}  // namespace orvantil
