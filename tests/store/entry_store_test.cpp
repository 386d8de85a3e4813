#include <gtest/gtest.h>

#include "store/diagnostics.h"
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

// The same texts through 4-byte offsets, through offsets widened to 8 bytes
// part way (as a pool past 4 GiB does), and wide from the first text.
struct PoolCase {
  const char* name;
  std::uint64_t narrow_limit;
  bool widens;
};

class TextPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(TextPoolTest, InternsEachDistinctTextOnce) {
  TextPool pool(GetParam().narrow_limit);
  std::vector<std::uint32_t> ids;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) ids.push_back(pool.intern("value-" + std::to_string(i)));
  }
  EXPECT_EQ(5000u, pool.size());
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(static_cast<std::uint32_t>(i), ids[i]);
    ASSERT_EQ(ids[i], ids[i + 10000]);
    ASSERT_EQ("value-" + std::to_string(i), pool.view(ids[i]));
  }
  std::string big(600000, 'x');
  std::uint32_t id = pool.intern(big);
  EXPECT_EQ(big, pool.view(id));
  EXPECT_EQ(pool.intern(""), pool.intern(""));
  EXPECT_EQ("", pool.view(pool.intern("")));
  EXPECT_EQ("value-0", pool.view(0));
  EXPECT_EQ("value-4999", pool.view(4999));
  EXPECT_EQ(GetParam().widens, pool.wide_offsets());
}

// Texts that share the 32-bit tag and the home slot but differ: the tag is
// only a filter, the bytes decide.
TEST_P(TextPoolTest, EqualHashesStayDistinctTexts) {
  TextPool pool(GetParam().narrow_limit);
  const std::uint64_t hash = 0x1234;
  EXPECT_EQ(0u, pool.intern("a", hash));
  EXPECT_EQ(1u, pool.intern("b", hash));
  EXPECT_EQ(2u, pool.intern("ab", hash));
  EXPECT_EQ(0u, pool.intern("a", hash));
  EXPECT_EQ(1u, pool.intern("b", hash));
  EXPECT_EQ("ab", pool.view(2));
}

TEST_P(TextPoolTest, ClearedPoolStartsAgainAtIdZero) {
  TextPool pool(GetParam().narrow_limit);
  for (int i = 0; i < 100; ++i) pool.intern("first-" + std::to_string(i));
  pool.clear();
  EXPECT_EQ(0u, pool.size());
  EXPECT_EQ(0u, pool.intern("second"));
  EXPECT_EQ("second", pool.view(0));
  TextPool moved = std::move(pool);
  EXPECT_EQ("second", moved.view(moved.intern("second")));
  EXPECT_EQ(1u, moved.size());
}

INSTANTIATE_TEST_SUITE_P(Offsets, TextPoolTest,
                         ::testing::Values(PoolCase{"narrow", UINT32_MAX, false},
                                           PoolCase{"widened_part_way", 20000, true},
                                           PoolCase{"wide_from_the_start", 0, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
