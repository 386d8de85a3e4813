// Gzip decoding for the line reader, through ISA-L where the build found it
// and zlib otherwise, with the same results. The camelCase names are
// deliberate, in zlib's own style; the rest of the code base is snake_case.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orvantil {

struct GzipStream;

// Opens a decoder over in (gzip only, no zlib or raw deflate streams);
// nullptr if the decoder cannot be set up. The bytes it reads from in are
// added to *consumed, if given, as it goes.
GzipStream* gzOpenStream(std::FILE* in, std::atomic<std::uint64_t>* consumed = nullptr);

// Reader callback for LineReader: decoded bytes, 0 at a clean end, -1 when
// the data is corrupt, truncated or not gzip. Every member is decoded, as
// zcat does; zero bytes after the last member are padding.
long gzReadStream(void* stream, char* dst, std::size_t cap);

// The decoder yields regions of this size: a read of room for whole ones
// is decoded in place, any other through a buffer and a copy.
constexpr std::size_t GZIP_REGION_BYTES = std::size_t{1} << 16;

// Ends the decoder (nullptr is allowed); the file stays open for its owner.
void gzCloseStream(GzipStream* stream);

}  // namespace orvantil
