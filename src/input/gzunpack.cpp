#include "input/gzunpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "input/line_reader.h"

#if ORVANTIL_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

#include "input/progress.h"

namespace orvantil {

namespace {

enum class Step { more, member_end, damaged };

// One step of zlib's inflate over [*next, *next + *avail) into dst, moving
// both on; zlib reads the member's header and checks its trailer.
Step zlib_step(z_stream& zs, const unsigned char** next, std::size_t* avail, char* dst,
               std::size_t room, std::size_t* made, int flush) {
  zs.next_in = const_cast<Bytef*>(*next);
  zs.avail_in = static_cast<uInt>(*avail);
  zs.next_out = reinterpret_cast<Bytef*>(dst);
  zs.avail_out = static_cast<uInt>(room);
  int ret = inflate(&zs, flush);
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

bool open_zlib(z_stream* zs) {
  *zs = z_stream{};
  const int ret = inflateInit2(zs, 15 + 16);  // gzip only
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  return ret == Z_OK;
}

#if ORVANTIL_WITH_ISAL

// ISA-L decodes about twice as fast as zlib, but accepts what zlib refuses:
// blocks whose codes are incomplete, and distances that reach before the
// start of the member's output, which it fills from whatever lies there
// (the member before: a forged line). So zlib decodes each member's header
// and its blocks until the output is past the reach of any distance, and
// ISA-L the rest, from the block boundary zlib stopped at, with zlib's
// window as its history; ISA-L checks the trailer.
constexpr std::size_t kDistanceReach = 32768;

struct Decoder {
  z_stream zs;
  inflate_state state;
  bool by_isal = false;  // within a member, past zlib's part
  unsigned char window[kDistanceReach];
};

bool open_decoder(Decoder* d) {
  isal_inflate_init(&d->state);
  return open_zlib(&d->zs);
}

void close_decoder(Decoder* d) { inflateEnd(&d->zs); }

// Hands the member over to ISA-L at the block boundary where zlib's last
// step ended: the bits zlib has not used of the last byte it took, its
// window, and the CRC and length so far for the trailer's check.
void hand_over(Decoder* d) {
  z_stream& zs = d->zs;
  inflate_state& st = d->state;
  isal_inflate_reset(&st);
  st.crc_flag = ISAL_GZIP_NO_HDR_VER;
  uInt have = 0;
  inflateGetDictionary(&zs, d->window, &have);
  isal_inflate_set_dict(&st, d->window, have);
  st.crc = static_cast<std::uint32_t>(zs.adler);
  st.total_out = static_cast<std::uint32_t>(zs.total_out);
  const int bits = zs.data_type & 7;
  if (bits > 0) {
    st.read_in = static_cast<std::uint64_t>(zs.next_in[-1] >> (8 - bits));
    st.read_in_length = bits;
  }
  inflateReset(&zs);
  d->by_isal = true;
}

// Decodes from [*next, *next + *avail) into dst, moving both on.
Step decode(Decoder* d, const unsigned char** next, std::size_t* avail, char* dst, std::size_t room,
            std::size_t* made) {
  if (!d->by_isal) {
    const Step step = zlib_step(d->zs, next, avail, dst, room, made, Z_BLOCK);
    // data_type: 128 just after a block's end, 64 in the last block.
    if (step == Step::more && (d->zs.data_type & 192) == 128 && d->zs.total_out >= kDistanceReach) {
      hand_over(d);
    }
    return step;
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
  d->by_isal = false;
  return Step::member_end;
}

// ISA-L decodes a block whose codes are incomplete until it meets a code
// that is not there, where zlib refuses the block's header: its output
// before the fault may hold bytes zlib never gives.
bool may_pass_a_fault(const Decoder* d) { return d->by_isal; }

#else

struct Decoder {
  z_stream zs;
};

bool open_decoder(Decoder* d) { return open_zlib(&d->zs); }

void close_decoder(Decoder* d) { inflateEnd(&d->zs); }

Step decode(Decoder* d, const unsigned char** next, std::size_t* avail, char* dst, std::size_t room,
            std::size_t* made) {
  return zlib_step(d->zs, next, avail, dst, room, made, Z_NO_FLUSH);
}

bool may_pass_a_fault(const Decoder*) { return false; }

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
  bool input_ended = false;        // the file has no more bytes
  bool in_member = false;          // bytes of a member have been fed and it has not ended
  bool after_member = false;       // a member ended: zero padding may follow
  int end_code = 1;                // 1 while running, then 0 clean or -1 damaged
  std::uint64_t read_total = 0;    // bytes read from the file
  std::uint64_t member_start = 0;  // file offset of the member being decoded
  std::uint64_t member_out = 0;    // bytes it has given so far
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

// What zlib gives of a damaged member from its output offset from on, at
// most room bytes into dst, by decoding the member once more from its start:
// where ISA-L may have decoded past a fault, zlib's verdict is the one both
// builds keep. -1 when the file cannot be read again (a pipe), where ISA-L's
// result stands.
long zlib_redo(int fd, std::uint64_t member_start, std::uint64_t from, char* dst,
               std::size_t room) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  z_stream zs;
  if (!open_zlib(&zs)) return -1;
  constexpr std::size_t kChunk = 65536;
  std::unique_ptr<unsigned char[]> in;
  std::unique_ptr<unsigned char[]> out;
  try {
    in = std::make_unique<unsigned char[]>(kChunk);
    out = std::make_unique<unsigned char[]>(kChunk);
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  std::uint64_t at = member_start, given = 0;
  std::size_t copied = 0;
  int ret = Z_OK;
  while (ret == Z_OK && given < from + room) {
    if (zs.avail_in == 0) {
      const ssize_t got = pread(fd, in.get(), kChunk, static_cast<off_t>(at));
      if (got <= 0) break;
      at += static_cast<std::uint64_t>(got);
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(got);
    }
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(kChunk);
    ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t made = kChunk - zs.avail_out;
    // The part of [given, given + made) at or after from that fits.
    const std::uint64_t begin = std::max(given, from);
    const std::uint64_t end = std::min(given + made, from + room);
    if (begin < end) {
      std::memcpy(dst + copied, out.get() + (begin - given), static_cast<std::size_t>(end - begin));
      copied += static_cast<std::size_t>(end - begin);
    }
    given += made;
  }
  inflateEnd(&zs);
  if (ret == Z_MEM_ERROR) throw std::bad_alloc();
  return static_cast<long>(copied);
}

// Decodes the next region of REGION_BYTES into dst: fewer bytes only when
// the stream ends there, cleanly or by a fault.
std::size_t decode_region(GzipStream* s, char* dst) {
  std::size_t produced = 0;
  // Where the member being decoded begins in this region, and what it had
  // given before it.
  std::size_t member_at = 0;
  std::uint64_t member_before = s->member_out;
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
      s->read_total += n;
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
    if (!s->in_member) {
      s->member_start = s->read_total - s->avail;
      s->member_out = 0;
      member_at = produced;
      member_before = 0;
    }
    s->in_member = true;
    std::size_t made = 0;
    Step step =
        decode(&s->decoder, &s->next, &s->avail, dst + produced, REGION_BYTES - produced, &made);
    if (step == Step::damaged && may_pass_a_fault(&s->decoder)) {
      const long redone = zlib_redo(fileno(s->in), s->member_start, member_before, dst + member_at,
                                    REGION_BYTES - member_at);
      if (redone >= 0) {
        produced = member_at + static_cast<std::size_t>(redone);
        s->member_out = member_before + static_cast<std::uint64_t>(redone);
        made = 0;
      }
    }
    produced += made;
    s->member_out += made;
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
