#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "store/entry_store.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

class EntryStoreTest : public test::StateTest {};

// Puts i into both the path and the byte count, so a record that was lost, moved or damaged shows
// up by its index. The remainder by 250 keeps the last octet in range.
std::string line_number(int i) {
  return "10.0.0." + std::to_string(i % 250) + " - - [01/Jan/2025:00:00:00 +0000] \"GET /p" +
         std::to_string(i) + " HTTP/1.1\" 200 " + std::to_string(i) + " \"-\" \"ua\"";
}

std::vector<std::string> lines_up_to(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(line_number(i));
  return lines;
}

TEST_F(EntryStoreTest, GrowsByTenPercentWithExactFigures) {
  flag_verbose = 1;
  const std::string head = "DEBUG: Einzelne Datei erkannt: test.log\nINFO: Lade Datei: test.log\n";
  // The first 1000 records fill the store exactly: no growth yet.
  EXPECT_EQ(head +
                "  -> 1000 Einträge aus dieser Datei geladen.\n"
                "INFO: Erfolgreich 1000 Einträge insgesamt geladen.\n",
            test::load_lines_for_test(lines_up_to(1000)));
  EXPECT_EQ(1000, max_entries);

  std::string grown;
  // Each capacity is the last one times 1.1, rounded down: 1331 gives 1464.1, hence 1464. The byte
  // figure is capacity times 9024, so 1100 records make 9926400.
  const struct {
    int from, to;
    unsigned long bytes;
  } steps[] = {
      {1000, 1100, 9926400},  {1100, 1210, 10919040}, {1210, 1331, 12010944},
      {1331, 1464, 13211136}, {1464, 1610, 14528640}, {1610, 1771, 15981504},
      {1771, 1948, 17578752}, {1948, 2142, 19329408}, {2142, 2356, 21260544},
      {2356, 2591, 23381184},
  };
  for (const auto& s : steps) {
    grown += "DEBUG: Dynamische Speichererweiterung von " + std::to_string(s.from) + " auf " +
             std::to_string(s.to) + " Einträge um Faktor 1.100000\n" +
             "DEBUG: Speicher erfolgreich erweitert auf " + std::to_string(s.bytes) + " Bytes\n";
  }
  // The second load reports 2400 records, not 3400, and grows from 1000 again, so it is expected
  // to start from a fresh store.
  EXPECT_EQ(head + grown +
                "  -> 2400 Einträge aus dieser Datei geladen.\n"
                "INFO: Erfolgreich 2400 Einträge insgesamt geladen.\n",
            test::load_lines_for_test(lines_up_to(2400)));
  EXPECT_EQ(2400, total_entries);
  // 2400 records do not fit in 2356, so the last step to 2591 is needed and leaves 191 places
  // free.
  EXPECT_EQ(2591, max_entries);

  // Records keep their content and order across every growth.
  for (int i = 0; i < total_entries; ++i) {
    ASSERT_EQ("/p" + std::to_string(i), all_entries[i].url_path());
    ASSERT_EQ(i, all_entries[i].bytes_sent);
  }
}

TEST_F(EntryStoreTest, ReleaseLineIsPrintedOnceWithoutVerbose) {
  test::load_lines_for_test({line_number(0)});
  // The figure is the capacity of 1000 records times 9024 bytes, although only one record was
  // loaded. The second call finds nothing to release and prints nothing.
  EXPECT_EQ("\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n", capture_stdout(cleanup_memory));
  EXPECT_EQ("", capture_stdout(cleanup_memory));
  EXPECT_EQ(0, max_entries);
  EXPECT_EQ(0, total_entries);
}

// Emptying a vector keeps its memory: a release must give it back.
TEST_F(EntryStoreTest, ReleaseGivesBackTheMemoryOfOriginsAndOddValues) {
  test::load_lines_for_test({line_number(0), line_number(1)});
  stamp_overflow.resize(1000);
  wide_ids.resize(1000);
  origins.reserve(1000);
  entry_store.release();
  EXPECT_EQ(0u, origins.capacity());
  EXPECT_EQ(0u, stamp_overflow.capacity());
  EXPECT_EQ(0u, wide_ids.capacity());
}

// Labels live in chunks of their own, made by the annotation pass and
// recycled with the records' chunks: a reused chunk starts at zero.
TEST(RecordChunks, LabelsStartAtZeroInEveryChunkTheyAreGiven) {
  constexpr int kChunk = 4096;
  constexpr std::size_t kChunkSize = kChunk;
  RecordChunks r;
  ASSERT_TRUE(r.reserve(3 * kChunkSize));
  EXPECT_EQ(0u, r.labels(5));
  r.make_labels(5, kChunkSize + 2);
  r.labels_to_set(5) = 7;
  r.labels_to_set(kChunk + 1) = 3;
  EXPECT_EQ(7u, r.labels(5));
  EXPECT_EQ(0u, r.labels(4));
  EXPECT_EQ(0u, r.labels(2 * kChunk));  // no chunk made there yet
  r.recycle_below(kChunkSize);
  ASSERT_TRUE(r.reserve(4 * kChunkSize));
  r.make_labels(3 * kChunkSize, 4 * kChunkSize);
  EXPECT_EQ(0u, r.labels(3 * kChunk + 5));
  EXPECT_EQ(3u, r.labels(kChunk + 1));
}

// A stamp comes back as it went in, whether its record's word holds it or
// the overflow does: the edges of every packed range and one past each.
TEST_F(EntryStoreTest, StampsComeBackWhole) {
  // The largest packed values are those of 5 bits for day and hour, 4 for month, 14 for year, 6
  // for minute and second and 10 for status. Only the range counts, not the calendar: month 15
  // packs.
  const struct {
    Stamp stamp;
    bool packs;
  } cases[] = {
      {{{1, 2, 2025, 3, 4, 5}, 200, 60}, true},
      {{{31, 15, 16383, 31, 63, 63}, 1023, 1439}, true},
      {{{0, 0, 0, 0, 0, 0}, 0, -1439}, true},
      {{{32, 1, 2025, 0, 0, 0}, 200, 0}, false},
      {{{1, 16, 2025, 0, 0, 0}, 200, 0}, false},
      {{{1, 1, 16384, 0, 0, 0}, 200, 0}, false},
      {{{1, 1, 2025, 32, 0, 0}, 200, 0}, false},
      {{{1, 1, 2025, 0, 64, 0}, 200, 0}, false},
      {{{1, 1, 2025, 0, 0, 64}, 200, 0}, false},
      {{{-1, 1, 2025, 0, 0, 0}, 200, 0}, false},
      {{{1, 1, 2025, 0, 0, 0}, 1024, 0}, false},
      {{{1, 1, 2025, 0, 0, 0}, 2147483647, 0}, false},
      {{{1, 1, 2025, 0, 0, 0}, 200, 2048}, false},
      {{{1, 1, 2025, 0, 0, 0}, 200, -2049}, false},
      {{{1, 1, 2025, 0, 0, 0}, 200, 2147483647}, false},
  };
  for (const auto& c : cases) {
    const Stamp& in = c.stamp;
    SCOPED_TRACE(testing::Message() << in.time.year << " " << in.status_code);
    LogEntry e{};
    // Packed through entry_store, then read back from the entry with no store named, so the
    // overflow case also covers finding the stamp again.
    e.packed_stamp = entry_store.pack_stamp(in);
    EXPECT_EQ(c.packs, (e.packed_stamp & STAMP_OVERFLOW) == 0);
    const DateTime t = e.time();
    EXPECT_EQ((std::vector<int>{in.time.day, in.time.month, in.time.year, in.time.hour,
                                in.time.minute, in.time.second}),
              (std::vector<int>{t.day, t.month, t.year, t.hour, t.minute, t.second}));
    EXPECT_EQ(in.status_code, e.status_code());
    EXPECT_EQ(in.utc_offset_minutes, e.utc_offset_minutes());
  }
}

TEST_F(EntryStoreTest, MethodAndReferrerIdsComeBackWhole) {
  const std::uint32_t max_method = (1u << METHOD_ID_BITS) - 1;
  const std::uint32_t max_referrer = (1u << REFERRER_ID_BITS) - 1;
  const struct {
    std::uint32_t method, referrer;
    bool small;
  } cases[] = {
      {0, 0, true},
      {max_method, max_referrer, true},
      {max_method + 1, 0, false},
      {0, max_referrer + 1, false},
      {UINT32_MAX, UINT32_MAX, false},
  };
  std::vector<WideIds> wide;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.referrer);
    const std::size_t before = wide.size();
    const std::uint32_t word = pack_small_ids(c.method, c.referrer, wide);
    EXPECT_EQ(c.small, wide.size() == before);
    EXPECT_EQ(c.method, unpack_small_ids(word, wide).method_id);
    EXPECT_EQ(c.referrer, unpack_small_ids(word, wide).referrer_id);
  }
}

// The same texts through 4-byte offsets, through offsets widened to 8 bytes
// part way (as a pool past 4 GiB does), and wide from the first text.
struct PoolCase {
  const char* name;
  // Handed to the TextPool constructor. The 5000 short texts of the first test hold 48890 bytes,
  // so 20000 is passed while they are being added, and UINT32_MAX is not reached.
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
    // Index i + 10000 is the same text in the third round, which must have found the id given in
    // the first.
    ASSERT_EQ(ids[i], ids[i + 10000]);
    ASSERT_EQ("value-" + std::to_string(i), pool.view(ids[i]));
  }
  // Far larger than all the texts before it together; ids 0 and 4999 are read again afterwards to
  // show that adding it left them intact.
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
  // Passing the hash by hand forces a collision that texts hashed normally would hardly give.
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
  // Interning the text again must find it, not add it: the move has to carry the lookup as well as
  // the bytes, and the size stays 1.
  EXPECT_EQ("second", moved.view(moved.intern("second")));
  EXPECT_EQ(1u, moved.size());
}

// A pool whose index was let go finds its texts again at their ids.
TEST_P(TextPoolTest, DroppedIndexIsBuiltAgainByTheNextIntern) {
  TextPool pool(GetParam().narrow_limit);
  for (int i = 0; i < 1000; ++i) pool.intern("kept-" + std::to_string(i));
  pool.drop_index();
  EXPECT_EQ("kept-999", pool.view(999));
  EXPECT_EQ(517u, pool.intern("kept-517"));
  EXPECT_EQ(1000u, pool.intern("new"));
  EXPECT_EQ(3u, pool.intern("kept-3"));
  EXPECT_EQ(1001u, pool.size());
}

// A merge that fails takes its extend back: the pool holds and finds what
// it held, and numbers the next text as if the extend had never been.
TEST_P(TextPoolTest, ExtendTakenBackLeavesThePoolAsItWas) {
  TextPool pool(GetParam().narrow_limit);
  for (int i = 0; i < 100; ++i) pool.intern("kept-" + std::to_string(i));
  const std::size_t bytes = pool.bytes();
  // Past the narrow limit of the widening case, which then widens here.
  const std::uint32_t first = pool.extend(50, 30000);
  pool.place(first, bytes, std::string(30000, 'x'));
  pool.shrink_to(100);
  EXPECT_EQ(100u, pool.size());
  EXPECT_EQ(bytes, pool.bytes());
  EXPECT_EQ("kept-99", pool.view(99));
  EXPECT_EQ(100u, pool.intern("new"));
  EXPECT_EQ("new", pool.view(100));
  EXPECT_EQ(42u, pool.intern("kept-42"));
}

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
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
  // A default string_view has a null data pointer while "" does not; both are the same empty text
  // and must get one id.
  std::uint32_t first = pool.intern(std::string_view());
  EXPECT_EQ(first, pool.intern(""));
  EXPECT_EQ(first, pool.intern(std::string_view()));
  EXPECT_NE(nullptr, pool.view(first).data());
}

// Short texts are compared in overlapping words: a difference in any byte,
// at every length around the word sizes, must still tell them apart.
TEST(TextPool, SameTextSeesADifferenceInEveryByte) {
  const std::string base = "0123456789abcdefghijklmnopqrstuv";
  for (std::size_t n = 0; n <= base.size(); ++n) {
    const std::string a = base.substr(0, n);
    EXPECT_TRUE(same_text(a, std::string(a))) << n;
    EXPECT_FALSE(same_text(a, a + "w")) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = '#';
      EXPECT_FALSE(same_text(a, b)) << n << " " << i;
    }
  }
}

}  // namespace
}  // namespace orvantil
