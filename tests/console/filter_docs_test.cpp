#include <gtest/gtest.h>

#include <algorithm>

#include "console/filter_docs.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

TEST(FilterDocs, PrintsTheDocumentationByteForByteEveryTime) {
  std::string expected = test::read_file(test::source_path("tests/golden/filter_documentation.out"));
  ASSERT_EQ(104, std::count(expected.begin(), expected.end(), '\n'));  // 83 text lines + 21 empty
  ASSERT_EQ('\n', expected.front());
  std::string out = test::capture_stdout([] {
    print_filter_examples();
    print_filter_examples();
  });
  EXPECT_EQ(expected + expected, out);
}

}  // namespace
}  // namespace orvantil
