#include "base/text_util.h"

#include <gtest/gtest.h>

#include <string>

namespace orvantil {
namespace {

TEST(SearchInString, FoldsLettersOnlyAndSeesTheWholeText) {
  const std::string deep = std::string(600, 'x') + "/.GIT/config";
  struct Case {
    std::string haystack, needle;
    int expected;
  } cases[] = {
      {"/.GIT/config", ".git/", 1},
      {"%2E%2E%2F", "%2e%2e%2f", 1},
      {deep, "/.git", 1},  // past character 511
      {"abc", "", 1},
      {"ab", "abc", 0},
      {"\xC4rger", "\xE4rger", 0},                              // only A-Z are folded
      {std::string(300, 'a'), std::string(299, 'a') + "b", 0},  // a long needle is sought whole
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, search_in_string(c.haystack, c.needle)) << c.needle;
}

// The worst case of a naive search, on texts as the filters hand them over
// (folded): at every place of the haystack the needle matches all but its
// last byte. Compared place by place that is about 2^48 byte comparisons,
// hours even for a vectorised compare; a linear search needs a fraction of a
// second. The suite's time limit per test turns a quadratic search into a
// failure, so the test needs no clock of its own.
TEST(SearchFolded, NearMatchesEverywhereStayLinear) {
  std::string haystack(std::size_t{1} << 25, 'a');
  const std::string needle = std::string(std::size_t{1} << 24, 'a') + "b";
  EXPECT_EQ(0, search_folded(haystack, needle));
  haystack += 'b';
  EXPECT_EQ(1, search_folded(haystack, needle));
}

TEST(EscapeControl, ShowsControlBytesAsHexAndKeepsTheRest) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"Mozilla/5.0", "Mozilla/5.0"},
      {"evil\033]0;owned\007\033[2J", "evil\\x1B]0;owned\\x07\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nbreak\r\t", "line\\x0Abreak\\x0D\\x09"},
      {"\x7F\x1F ~", "\\x7F\\x1F ~"},
      {"\xC3\xA4\x80\xFF", "\xC3\xA4\x80\xFF"},  // bytes above 0x7F are not control bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string buffer;
    EXPECT_EQ(c.shown, escape_control(c.text, &buffer)) << c.shown;
    EXPECT_EQ(c.text != c.shown, has_control_byte(c.text)) << c.shown;
  }
}

// U+0080-U+009F in UTF-8 are controls too (C2 9B is CSI); 0x80-0x9F as the
// continuation of another character are not.
TEST(EscapeControl, ShowsC1ControlsInUtf8AsTwoEscapes) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"a\xC2\x9B"
       "31mb",
       "a\\xC2\\x9B31mb"},
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {"\xC2\xA0\xC2\x7F", "\xC2\xA0\xC2\\x7F"},         // NBSP is text; so is C2 before DEL
      {"\xE2\x80\x9B\xC3\x9B", "\xE2\x80\x9B\xC3\x9B"},  // U+201B, U+00DB
      {"\xC2\xC2\x85\x1B", "\xC2\\xC2\\x85\\x1B"},
      {"end\xC2", "end\xC2"},  // cut short: nothing follows to act on
  };
  for (const auto& c : cases) {
    std::string buffer;
    EXPECT_EQ(c.shown, escape_control(c.text, &buffer)) << c.shown;
  }
}

}  // namespace
}  // namespace orvantil
