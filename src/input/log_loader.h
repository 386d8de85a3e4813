// Finds the input files of a path and loads their lines into the entry store.
#pragma once
#include <string_view>

namespace orvantil {

// Loads a directory or one file into the store (starting from an empty
// count), prints the totals and runs the annotation pass. A malformed line
// ends the run with status 1.
void load_log_file(const char* path);

// 1 if path can be examined and is a directory (links followed), else 0.
int is_directory(const char* path);

// The name rule for plain log files found in a directory.
int is_log_file(std::string_view name);

// Adds the lines of one plain file; prints its open failure or its count.
void load_regular_file(const char* path);

// Adds the lines of every member of one gzip file; reports damage after its count.
void load_gz_file(const char* path);

}  // namespace orvantil
