/*
 * Keeps the process-wide skip switch, joins the tallies of a file's parts, which must come in file
 * order, and prints the warning.
 */
#include "input/skipped_lines.h"

#include <cstdio>

#include "base/text_util.h"

namespace orvantil {

namespace {

bool g_skip_invalid = false;

}  // namespace

void set_skip_invalid(bool on) { g_skip_invalid = on; }

bool skip_invalid() { return g_skip_invalid; }

void SkippedLines::add(const SkippedLines& later, long lines_before) {
  // With count 3 and four later lines, slots 3 and 4 are filled and count becomes 7; it is raised
  // last because the slots are offsets from the old count.
  for (long i = 0; i < later.count && i < SHOWN; ++i) {
    if (count + i < SHOWN) first[count + i] = lines_before + later.first[i];
  }
  count += later.count;
}

void print_skipped_lines(std::string_view path, const SkippedLines& skipped) {
  if (skipped.count == 0) return;
  std::printf("WARNING: %ld Zeilen der Datei '", skipped.count);
  print_escaped(path);
  std::fputs("' passen nicht zum Log-Format und wurden übersprungen (erste: Zeile ", stdout);
  // count may exceed the numbers stored, so both bounds are needed.
  for (long i = 0; i < skipped.count && i < SkippedLines::SHOWN; ++i) {
    std::printf(i == 0 ? "%ld" : ", %ld", skipped.first[i]);
  }
  std::fputs(").\n", stdout);
}

}  // namespace orvantil
