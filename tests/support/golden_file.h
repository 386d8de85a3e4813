// Whole outputs compared with files under tests/golden/.
#pragma once
#include <string>

namespace orvantil::test {

// Adds a test failure that shows the line diff when actual is not the
// content of the golden file at path. With ORVANTIL_UPDATE_GOLDEN set in the
// environment a differing golden file is rewritten with actual first, and
// the test still fails with the same diff: an update is reviewed, never
// passed silently.
void expect_golden(const std::string& path, const std::string& actual);

// The lines that differ between want and got, with up to three lines of
// context on each side: "-" for a line only in want, "+" for one only in
// got, "@@ line N @@" before the first difference. Empty when both are equal.
std::string line_diff(const std::string& want, const std::string& got);

}  // namespace orvantil::test
