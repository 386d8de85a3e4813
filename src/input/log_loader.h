// Finds the input files of a path and loads their lines into the entry store.
#pragma once
#include <string_view>

namespace orvantil {

// How the load of a path ended.
enum class LoadEnd {
  loaded,              // the path was read; it may have held no records
  file_unopened,       // the one file could not be opened; the total was printed
  directory_unopened,  // the directory could not be opened; the load stopped at once
};

// Loads a directory or one file into the store (starting from an empty
// count) and prints the total. A path given here is read whatever it is (a
// pipe too); in a directory only regular files are opened. A malformed line
// ends the run with status 1.
LoadEnd load_log_file(const char* path);

// Files that could not be opened (each reported with its reason) since the
// process started, the path given to load_log_file included.
int unopened_file_count();

// 1 if path can be examined and is a directory (links followed), else 0.
int is_directory(const char* path);

// The name rule for plain log files found in a directory.
int is_log_file(std::string_view name);

// Adds the lines of one plain file; prints its open failure or its count and
// warnings. False when it could not be opened.
bool load_regular_file(const char* path);

// Adds the lines of every member of one gzip file; reports damage after its
// count. False when it could not be opened.
bool load_gz_file(const char* path);

}  // namespace orvantil
