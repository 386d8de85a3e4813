#include "input/text_util.h"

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
      {deep, "/.git", 1},                          // past character 511
      {"abc", "", 1},
      {"ab", "abc", 0},
      {"\xC4rger", "\xE4rger", 0},                 // only A-Z are folded
      {std::string(300, 'a'), std::string(299, 'a') + "b", 0},  // a long needle is sought whole
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, search_in_string(c.haystack, c.needle)) << c.needle;
}

}  // namespace
}  // namespace orvantil
