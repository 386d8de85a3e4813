#include <gtest/gtest.h>

#include "support/test_support.h"
#include "store/entry_store.h"

namespace orvantil {
namespace {

using test::capture_stdout;

class EntryStoreTest : public test::StateTest {};

std::string line_number(int i) {
  return "10.0.0." + std::to_string(i % 250) + " - - [01/Jan/2025:00:00:00 +0000] \"GET /p" +
         std::to_string(i) + " HTTP/1.1\" 200 " + std::to_string(i) + " \"-\" \"ua\"";
}

TEST_F(EntryStoreTest, GrowsByTenPercentWithExactFigures) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back(line_number(i));
  test::load_lines_for_test(lines);
  EXPECT_EQ(1000, max_entries);  // exactly full, no growth yet

  flag_verbose = 1;
  std::string out = capture_stdout([] { test::load_lines_for_test({line_number(1000)}); });
  EXPECT_EQ(
      "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
      "DEBUG: Speicher erfolgreich erweitert auf 9926400 Bytes\n",
      out);
  EXPECT_EQ(1001, total_entries);

  flag_verbose = 0;
  std::vector<int> capacities;
  for (int i = 1001; i < 2400; ++i) {
    int before = max_entries;
    test::load_lines_for_test({line_number(i)});
    if (max_entries != before) capacities.push_back(max_entries);
  }
  EXPECT_EQ((std::vector<int>{1210, 1331, 1464, 1610, 1771, 1948, 2142, 2356, 2591}), capacities);

  // Records keep their content and order across every growth.
  for (int i = 0; i < total_entries; ++i) {
    ASSERT_EQ("/p" + std::to_string(i), all_entries[i].url_path());
    ASSERT_EQ(i, all_entries[i].bytes_sent);
  }
}

TEST_F(EntryStoreTest, ReleaseLineIsPrintedOnceWithoutVerbose) {
  test::load_lines_for_test({line_number(0)});
  EXPECT_EQ("\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n", capture_stdout(cleanup_memory));
  EXPECT_EQ("", capture_stdout(cleanup_memory));
  EXPECT_EQ(0, max_entries);
  EXPECT_EQ(0, total_entries);
}

TEST(TextPool, InternsEachDistinctTextOnce) {
  TextPool pool;
  std::vector<std::uint32_t> ids;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) ids.push_back(pool.intern("value-" + std::to_string(i)));
  }
  EXPECT_EQ(5000u, pool.size());
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(ids[i], ids[i + 10000]);
    EXPECT_EQ("value-" + std::to_string(i), pool.view(ids[i]));
  }
  std::string big(600000, 'x');
  std::uint32_t id = pool.intern(big);
  EXPECT_EQ(big, pool.view(id));
  EXPECT_EQ(pool.intern(""), pool.intern(""));
  EXPECT_EQ("", pool.view(pool.intern("")));
}

}  // namespace
}  // namespace orvantil

namespace orvantil {
namespace {

// Found by fuzzing the loader: the first text of a fresh pool being empty
// left a null start, and the next empty text compared against it.
TEST(TextPool, EmptyTextFirstInAFreshPool) {
  TextPool pool;
  std::uint32_t first = pool.intern(std::string_view());
  EXPECT_EQ(first, pool.intern(""));
  EXPECT_EQ(first, pool.intern(std::string_view()));
  EXPECT_NE(nullptr, pool.view(first).data());
}

}  // namespace
}  // namespace orvantil
