// The load on the worker pool. A reader thread per file (for gzip its
// decoder) cuts the stream into line-aligned blocks, the pool parses the
// blocks, and the file's coordinator merges them into the store in order.
// A directory's files load side by side, small ones in batches, each batch
// into a store of its own, and are merged into the process store in
// listing order, within the process's limits on open files and memory.
// Output, records and ids are those of the serial load, byte for byte.
#pragma once
#include <vector>

#include "input/load_shared.h"

namespace orvantil {

// load_regular_file (gzip false) and load_gz_file on the pool.
bool load_file_in_parallel(const char* path, bool gzip);

// Whether a directory scan holds enough to keep the threads busy: a block
// of lines for each at least. Less loads faster on one thread than it
// takes to start and feed the others.
bool scan_worth_threads(const std::vector<ScanEntry>& entries);

// Loads the files of a directory scan and prints every entry's messages in
// listing order; returns the number of files (opened or not).
int load_scan_in_parallel(const std::vector<ScanEntry>& entries);

}  // namespace orvantil
