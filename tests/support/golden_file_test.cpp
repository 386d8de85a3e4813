#include "support/golden_file.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace orvantil::test {
namespace {

TEST(LineDiff, ShowsTheChangedLinesWithContext) {
  struct Case {
    const char* name;
    std::string want, got, diff;
  } cases[] = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"one line changed", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nV\n6\n7\n8\n9\n",
       "@@ line 5 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n"},
      {"line added at the end", "a\n", "a\nb\n", "@@ line 2 @@\n a\n+b\n"},
      {"last break lost", "a\nb\n", "a\nb", "@@ line 2 @@\n a\n-b\n+b\\ no line break\n"},
      {"golden missing", "", "x\n", "@@ line 1 @@\n+x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.diff, line_diff(c.want, c.got)) << c.name;
}

// Sets or clears ORVANTIL_UPDATE_GOLDEN for one test and puts it back after.
class UpdateVariable {
 public:
  explicit UpdateVariable(bool set) {
    if (const char* v = std::getenv(kName)) saved_ = v;
    if (set) {
      setenv(kName, "1", 1);
    } else {
      unsetenv(kName);
    }
  }
  ~UpdateVariable() {
    if (saved_) {
      setenv(kName, saved_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "ORVANTIL_UPDATE_GOLDEN";
  std::optional<std::string> saved_;
};

// A stray ORVANTIL_UPDATE_GOLDEN in the environment must not turn a broken
// output into a passing test: with it the file is rewritten, and either way
// the test fails with the diff.
TEST(ExpectGolden, FailsWithTheDiffAndRewritesOnlyWhenAsked) {
  struct Case {
    bool update;
    const char* failure;
    const char* file_after;
  } cases[] = {
      {true, "; review the change:\n@@ line 1 @@\n-old\n+new\n", "new\n"},
      {false, " (ORVANTIL_UPDATE_GOLDEN=1 rewrites it):\n@@ line 1 @@\n-old\n+new\n", "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update ? "update" : "compare");
    TempDir dir;
    const std::string path = dir.write("x.out", "old\n");
    UpdateVariable update(c.update);
    EXPECT_NONFATAL_FAILURE(expect_golden(path, "new\n"), c.failure);
    EXPECT_EQ(c.file_after, read_file(path));
    expect_golden(path, c.file_after);  // equal: passes, and writes nothing
  }
}

}  // namespace
}  // namespace orvantil::test
