// A progress line on standard error while the loader reads, for the user
// at a terminal: the file, bytes read of its size (of the compressed file
// for gzip), percent and the records loaded so far. Nothing is written
// unless standard error is a terminal; standard output is never touched.
// The first line comes half a second into the load, then at most ten
// updates a second, each in place of the last. One thread reports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvantil {

// A file starts; its size comes from file when that is a regular file.
void progress_file_begin(const char* path, std::FILE* file);

// Bytes taken from the current file, as the read callbacks get them.
void progress_consumed(std::size_t bytes);

// Erases the line, so the file's closing lines on standard output stand alone.
void progress_file_end();

// The text of one progress line, at most columns - 1 characters wide (a
// long name is cut at its start); size 0 means the size is unknown.
std::string progress_text(std::string_view name, std::uint64_t done, std::uint64_t size,
                          long long records, int columns);

}  // namespace orvantil
