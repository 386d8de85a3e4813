/*
 * Compares a whole output with a stored file and reports the span from the first to the last
 * differing line as a test failure. expect_golden reads the stored text and passes both to
 * line_diff, which cuts them into lines, sets aside the common head and tail and prints the rest
 * between context lines. An empty diff means equality, so line_diff returns one for equal texts
 * alone.
 */
#include "support/golden_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/test_support.h"

namespace orvantil::test {

namespace {

// Lines with their breaks, so that a missing last break shows as a difference.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void append_line(std::string* out, char mark, const std::string& line) {
  *out += mark;
  *out += line;
  if (line.empty() || line.back() != '\n') *out += "\\ no line break\n";
}

}  // namespace

// One hunk from the first differing line to the last: not minimal, but a
// transcript usually changes in one place, and this is easy to read.
std::string line_diff(const std::string& want, const std::string& got) {
  if (want == got) return "";
  const std::vector<std::string> a = lines_of(want), b = lines_of(got);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  // Counts only lines that head has not claimed, so that no line falls into both. For "a\n"
  // against "a\na\n" head is 1, want has nothing left, tail stays 0 and the second line shows as
  // "+a".
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  constexpr std::size_t kContext = 3;
  const std::size_t from = head > kContext ? head - kContext : 0;
  std::string out = "@@ line " + std::to_string(head + 1) + " @@\n";
  for (std::size_t i = from; i < head; ++i) append_line(&out, ' ', a[i]);
  for (std::size_t i = head; i < a.size() - tail; ++i) append_line(&out, '-', a[i]);
  for (std::size_t i = head; i < b.size() - tail; ++i) append_line(&out, '+', b[i]);
  for (std::size_t i = a.size() - tail; i < a.size() && i < a.size() - tail + kContext; ++i) {
    append_line(&out, ' ', a[i]);
  }
  return out;
}

void expect_golden(const std::string& path, const std::string& actual) {
  // A file that can't be opened reads as empty here, so each line of actual shows as added.
  const std::string diff = line_diff(read_file(path), actual);
  if (diff.empty()) return;
  // Presence alone counts: a variable set to 0 or to nothing rewrites too.
  if (std::getenv("ORVANTIL_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    ADD_FAILURE() << "rewrote " << path << "; review the change:\n" << diff;
  } else {
    ADD_FAILURE() << "output differs from " << path << " (ORVANTIL_UPDATE_GOLDEN=1 rewrites it):\n"
                  << diff;
  }
}

}  // namespace orvantil::test
