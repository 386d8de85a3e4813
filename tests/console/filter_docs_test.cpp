/*
 * Compares the printed filter documentation with a golden file, twice in one capture, so that a
 * second call cannot differ from the first.
 */
#include <gtest/gtest.h>

#include "console/filter_docs.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

TEST(FilterDocs, PrintsTheDocumentationByteForByteEveryTime) {
  std::string expected =
      test::read_file(test::source_path("tests/golden/filter_documentation.out"));
  // An empty golden text would let a function that prints nothing pass.
  ASSERT_FALSE(expected.empty());
  std::string out = test::capture_stdout([] {
    print_filter_examples();
    print_filter_examples();
  });
  EXPECT_EQ(expected + expected, out);
}

}  // namespace
}  // namespace orvantil
