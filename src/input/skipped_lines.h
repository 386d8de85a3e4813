// --skip-invalid: lines that fail a check are passed over instead of ending
// the run, and each file's are reported after its count.
#pragma once
#include <string_view>

namespace orvantil {

// Off unless --skip-invalid was given; set before a load, never during one.
void set_skip_invalid(bool on);
bool skip_invalid();

// The lines of one file (or of one block of it) that were passed over.
struct SkippedLines {
  static constexpr int SHOWN = 5;  // line numbers the warning names
  long count = 0;
  long first[SHOWN] = {};  // physical line numbers, counted from 1

  void note(long line_number) {
    if (count < SHOWN) first[count] = line_number;
    ++count;
  }
  // Adds those of a later part of the file, whose line numbers count from
  // the first line after lines_before.
  void add(const SkippedLines& later, long lines_before);
};

// The warning after a file's count; nothing when no line was passed over.
void print_skipped_lines(std::string_view path, const SkippedLines& skipped);

}  // namespace orvantil
