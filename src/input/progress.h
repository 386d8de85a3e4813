// A progress line on standard error while the loader reads, for the user
// at a terminal: the file, bytes read of its size (of the compressed file
// for gzip), percent and the records loaded so far. Nothing is written
// unless standard error is a terminal; standard output is never touched.
// The first line comes half a second into the load, then at most ten
// updates a second, each in place of the last. Loader threads only advance
// counters; the thread that prints the load's messages draws.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvantil {

// How far the load of one file has come: bytes consumed of the file (for
// gzip the compressed ones) and records loaded. Written by the loader's
// threads as they go, read by the progress line.
struct FileProgress {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> records{0};
};

// A file starts. Its size comes from file, or from path when file is null,
// when that is a regular file. The calling thread becomes the one that
// draws; the records of earlier files are those in the store now.
void progress_file_begin(const char* path, std::FILE* file);

// Draws the line with the file's counters when it is due; a call from any
// thread but the one that began the file does nothing.
void progress_update(const FileProgress& counters);

// True while a line may be drawn: a loader that waits should wake about
// ten times a second to call progress_update.
bool progress_wanted();

// Erases the line, so the file's closing lines on standard output stand alone.
void progress_file_end();

// The text of one progress line, at most columns - 1 terminal columns wide
// (wide characters count two): a long name is cut at its start down to a
// few columns, then the line at its end; empty when not even one figure
// fits. Size 0 means the size is unknown.
std::string progress_text(std::string_view name, std::uint64_t done, std::uint64_t size,
                          long long records, int columns);

}  // namespace orvantil
