#include "input/gzunpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

// gzip members built by hand, so every header field and trailer value can
// be set; the deflate data and checksums come from zlib.
std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct Member {
  explicit Member(std::string t, unsigned f = 0) : text(std::move(t)), flags(f) {}
  std::string text;
  unsigned flags;  // FLG byte as written; FHCRC adds a header checksum
  std::string extra, name, comment;
  unsigned method = 8;
  std::uint32_t header_crc_flip = 0, crc_flip = 0, size_flip = 0;

  std::string bytes() const {
    std::string h = "\x1f\x8b" + std::string(1, static_cast<char>(method)) +
                    std::string(1, static_cast<char>(flags)) + le(1700000000, 4) +
                    std::string("\x00\x03", 2);
    if (flags & 0x04) h += le(static_cast<std::uint32_t>(extra.size()), 2) + extra;
    if (flags & 0x08) h += name + '\0';
    if (flags & 0x10) h += comment + '\0';
    if (flags & 0x02) h += le((crc_of(h) ^ header_crc_flip) & 0xffff, 2);
    return h + test::deflate_of(text, -15) + le(crc_of(text) ^ crc_flip, 4) +
           le(static_cast<std::uint32_t>(text.size()) ^ size_flip, 4);
  }
};

struct Decoded {
  std::string text;
  long end;  // the read function's last result: 0 clean, -1 damaged
};

// Everything the stream gives, read cap bytes at a time.
Decoded decode_all(const std::string& file_bytes, std::size_t cap) {
  test::TempDir dir;
  std::string path = dir.write("x.gz", file_bytes);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  GzipStream* gz = gzOpenStream(f);
  Decoded d{"", 1};
  std::string buf(cap, '\0');
  for (;;) {
    long n = gzReadStream(gz, buf.data(), cap);
    if (n <= 0) {
      d.end = n;
      break;
    }
    d.text.append(buf.data(), static_cast<std::size_t>(n));
  }
  gzCloseStream(gz);
  std::fclose(f);
  return d;
}

// Lines with a pseudo-random token each, so that the compressed member
// spans several reads of the decoder's 64 KiB input buffer.
std::string text_of(int lines) {
  std::string t;
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < lines; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    t += "line " + std::to_string(i) + " token " + std::to_string(x) + "\n";
  }
  return t;
}

// zlib's rules for the header and trailer hold whichever decoder the build
// uses: what zlib reads is read whole, what it refuses gives no data.
TEST(GzipStream, HeaderAndTrailerRules) {
  const std::string text = text_of(8000);
  Member plain(text);
  Member all_fields(text, 0x1e);
  all_fields.extra = std::string("ab\0cd", 5);
  all_fields.name = "access.log.1";
  all_fields.comment = "rotated";
  Member no_extra_bytes(text, 0x04);
  Member bad_header_crc = all_fields;
  bad_header_crc.header_crc_flip = 1;
  Member reserved_20(text, 0x20), reserved_80(text, 0x80), method_7(text);
  method_7.method = 7;
  Member bad_crc(text), bad_size(text);
  bad_crc.crc_flip = 0x100;
  bad_size.size_flip = 1;
  const std::string member = plain.bytes();

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    long end;
  } cases[] = {
      {"plain header", member, text, 0},
      {"extra, name, comment and header checksum", all_fields.bytes(), text, 0},
      {"empty extra field", no_extra_bytes.bytes(), text, 0},
      {"header checksum wrong", bad_header_crc.bytes(), "", -1},
      {"reserved flag 0x20", reserved_20.bytes(), "", -1},
      {"reserved flag 0x80", reserved_80.bytes(), "", -1},
      {"method other than deflate", method_7.bytes(), "", -1},
      {"wrong magic", "\x1f\x8c" + member.substr(2), "", -1},
      {"zlib stream", "\x78\x9c" + member.substr(10), "", -1},
      {"data checksum wrong", bad_crc.bytes(), text, -1},
      {"length wrong", bad_size.bytes(), text, -1},
      {"trailer cut", member.substr(0, member.size() - 3), text, -1},
      {"cut inside the name", all_fields.bytes().substr(0, 20), "", -1},
      {"two members, the second with every field", member + all_fields.bytes(), text + text, 0},
      {"zero padding between and after members",
       member + std::string(100, '\0') + Member("x\n").bytes() + std::string(4096, '\0'),
       text + "x\n", 0},
      {"zeros only", std::string(64, '\0'), "", -1},
      {"zero bytes", "", "", 0},
      {"an empty member", Member("").bytes(), "", 0},
  };
  for (const auto& c : cases) {
    for (std::size_t cap : {std::size_t{7}, std::size_t{1} << 18}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cap) + " bytes per read");
      Decoded d = decode_all(c.bytes, cap);
      EXPECT_EQ(c.end, d.end);
      EXPECT_TRUE(d.text == c.text)
          << d.text.size() << " bytes decoded, " << c.text.size() << " expected";
    }
  }
}

// The whole run over a member with every optional header field and one
// that zlib refuses for a reserved flag bit: the first loads, the second
// is reported as damaged with nothing loaded.
TEST(GzipStream, HeaderFieldsEndToEnd) {
  const std::string line =
      "192.0.2.1 - - [01/Jan/2025:10:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" "
      "\"Mozilla/5.0 (X11; Linux x86_64)\"\n";
  Member named(line + line, 0x1e);
  named.extra = "xyz";
  named.name = "access.log";
  named.comment = "from the old host";
  test::TempDir dir;
  dir.write("logs/access.log.1.gz", named.bytes());
  dir.write("logs/access.log.2.gz", Member(line, 0x40).bytes());
  auto run = test::run_orvantil(dir.path(), {"logs/access.log.1.gz"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(test::kBanner +
                "INFO: Dekomprimiere Datei: logs/access.log.1.gz\n"
                " -> 2 Einträge aus dieser Datei geladen.\n" +
                test::total_text(2) + test::summary_text(2, "logs/access.log.1.gz", 0) +
                test::kRelease,
            run.out);
  run = test::run_orvantil(dir.path(), {"logs/access.log.2.gz"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(test::kBanner +
                "INFO: Dekomprimiere Datei: logs/access.log.2.gz\n"
                " -> 0 Einträge aus dieser Datei geladen.\n"
                "WARNING: GZIP-Datei 'logs/access.log.2.gz' ist beschädigt oder unvollständig, nur "
                "der lesbare Teil wurde geladen.\n" +
                test::total_text(0) + test::summary_text(0, "logs/access.log.2.gz", 0) +
                test::kRelease,
            run.out);
}

// What zlib itself makes of a file, member after member as zcat reads it
// (zero bytes after a member are padding): its output up to the first
// fault, and whether there was one.
Decoded zlib_reading(const std::string& bytes) {
  Decoded d{"", 0};
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) std::abort();
  std::size_t at = 0;
  bool in_member = false;
  std::string out(std::size_t{1} << 16, '\0');
  for (;;) {
    if (!in_member) {
      while (at > 0 && at < bytes.size() && bytes[at] == '\0') ++at;
      if (at == bytes.size()) break;
      in_member = true;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    zs.avail_in = static_cast<uInt>(bytes.size() - at);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    at = bytes.size() - zs.avail_in;
    d.text.append(out.data(), out.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      d.end = -1;
      break;
    }
    if (rc == Z_STREAM_END) {
      inflateReset(&zs);
      in_member = false;
    } else if (zs.avail_out != 0 && at == bytes.size()) {
      d.end = -1;  // the file ends inside a member
      break;
    }
  }
  inflateEnd(&zs);
  return d;
}

std::string whole_lines(const std::string& text) { return text.substr(0, text.rfind('\n') + 1); }

// Every single bit flipped over a small file of three members with texts of
// their own: the stream gives the whole lines zlib gives, no more and no
// fewer, and ends damaged where zlib refuses. A back-reference that reaches
// before its member's start must fail, not copy the member before.
TEST(GzipStream, EveryBitFlipGivesTheLinesZlibGives) {
  std::string file;
  for (const std::string member : {"alpha", "bravo", "charlie"}) {
    std::string text;
    for (int i = 0; i < 6; ++i)
      text += member + " " + std::to_string(31 * i + 7) + " /" + member + "\n";
    file += Member(text).bytes();
  }
  int differing = 0;
  for (std::size_t bit = 0; bit < 8 * file.size(); ++bit) {
    std::string flipped = file;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    const Decoded want = zlib_reading(flipped);
    const Decoded got = decode_all(flipped, 1 << 16);
    if (whole_lines(want.text) == whole_lines(got.text) && (want.end < 0) == (got.end < 0))
      continue;
    if (++differing <= 5) {
      ADD_FAILURE() << "bit " << bit << ": zlib gives " << whole_lines(want.text).size()
                    << " bytes of whole lines" << (want.end < 0 ? " and refuses" : "")
                    << ", the stream " << whole_lines(got.text).size()
                    << (got.end < 0 ? " and refuses" : "");
    }
  }
  EXPECT_EQ(0, differing) << "of " << 8 * file.size() << " flips";
}

// Past a member's first 32 KiB, where ISA-L decodes: flips that leave a
// later block with incomplete codes, which zlib refuses at the block's
// header while ISA-L decoded on to the first missing code (38 and 217
// bytes more, found by 20,000 random flips over this file with zlib 1.2.13).
TEST(GzipStream, ABlockZlibRefusesGivesNothingPastItsStart) {
  const std::string file = Member(text_of(6000)).bytes() + Member(text_of(6000).substr(7)).bytes();
  for (const std::size_t bit : {238611u, 482972u}) {
    SCOPED_TRACE(bit);
    std::string flipped = file;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    const Decoded want = zlib_reading(flipped);
    for (const std::size_t cap : {std::size_t{1} << 16, std::size_t{1000}}) {
      const Decoded got = decode_all(flipped, cap);
      EXPECT_EQ(whole_lines(want.text).size(), whole_lines(got.text).size());
      EXPECT_TRUE(whole_lines(want.text) == whole_lines(got.text));
      EXPECT_EQ(want.end < 0, got.end < 0);
    }
  }
}

}  // namespace
}  // namespace orvantil
