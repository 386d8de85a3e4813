// Merging the pieces of a parallel load: whatever the batches, texts get
// ids in order of first sight and records land in piece order, as a serial
// load of the same lines would leave them.
#include "store/store_merge.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

// A piece built as a block's parse builds it: one record per line of
// {ip, url} texts, every other field the same. Texts are numbered in order
// of first use within the piece.
struct Piece {
  LoadPiece piece;
  std::vector<LogEntry> records;

  // The steps depend on their order: records first, then the grouping of the finished text lists,
  // then the run over the records. bytes_sent is the record's index within its piece, so a merged
  // record shows where it came from. Each of odd_stamps adds a copy of the last record that
  // differs only in its stamp, so it needs at least one line.
  Piece(const std::vector<std::pair<std::string, std::string>>& lines, const char* parsed_at,
        const std::vector<Stamp>& odd_stamps = {}) {
    for (const auto& [ip, url] : lines) {
      LogEntry e{};
      e.ip_id = local_id(MERGED_IP, ip);
      e.url_id = local_id(MERGED_URL, url);
      e.small_ids = pack_small_ids(local_id(MERGED_METHOD, "GET"), local_id(MERGED_REFERRER, "-"),
                                   piece.wide_ids);
      e.user_agent_id = local_id(MERGED_USER_AGENT, "ua");
      e.packed_stamp = pack_stamp_into(Stamp{{1, 2, 2025, 3, 4, 5}, 200, 60}, piece.overflow);
      e.bytes_sent = static_cast<int>(records.size());
      records.push_back(e);
    }
    for (const Stamp& t : odd_stamps) {
      LogEntry e = records.back();
      e.packed_stamp = pack_stamp_into(t, piece.overflow);
      records.push_back(e);
    }
    for (PieceTexts& t : piece.texts) t.group();
    // Set only after the last push_back, since growing the vector moves the records and would
    // leave the span dangling.
    piece.runs.assign(1, std::span<const LogEntry>(records));
    piece.origins.push_back({"access.log", parsed_at});
  }
  // runs points into records and the text views point into kept_, so a copy would still refer to
  // the storage of the first object.
  Piece(const Piece&) = delete;

  // The id is the text's position in its field's list: a linear search finds a repeat, and a new
  // text goes to the end. The urls /a, /b, /a give 0, 1, 0. texts and hashes grow together, so one
  // index serves both.
  std::uint32_t local_id(int field, const std::string& text) {
    PieceTexts& t = piece.texts[field];
    for (std::size_t i = 0; i < t.texts.size(); ++i) {
      if (t.texts[i] == text) return static_cast<std::uint32_t>(i);
    }
    // The caller's string may be a temporary, as for "GET", so the view is taken from a kept copy.
    // A deque's push_back leaves the earlier strings in place, which keeps their views valid.
    kept_.push_back(text);
    t.texts.push_back(kept_.back());
    t.hashes.push_back(hash_text(kept_.back()));
    return static_cast<std::uint32_t>(t.texts.size() - 1);
  }

 private:
  std::deque<std::string> kept_;  // the texts the views point into
};

// Copies the texts out in id order, so a text's position in the result is its id.
std::vector<std::string> pool_texts(const TextPool& pool) {
  std::vector<std::string> out;
  for (std::uint32_t id = 0; id < pool.size(); ++id) out.emplace_back(pool.view(id));
  return out;
}

// Each test runs once per value in kLoaderThreads, and the expected ids are the same for each of
// them.
class StoreMergeTest : public test::AtThreadCount {};
INSTANTIATE_TEST_SUITE_P(Loaders, StoreMergeTest, ::testing::ValuesIn(test::kLoaderThreads),
                         test::thread_name);

// The pieces hold 2, 3, 0 and 2 records. Piece b numbers its ips .1, .3, .2 as 0, 1, 2; because a
// has already brought .2 and .1, they become 1, 2, 0 in the store.
TEST_P(StoreMergeTest, AnyBatchesGiveTheIdsOfFirstSight) {
  // Batch sizes that split the four pieces in every way that matters: all
  // at once, one by one, and a repeat's first sighting in an earlier batch.
  const std::vector<std::vector<int>> splits = {{4}, {1, 1, 1, 1}, {2, 2}, {1, 3}};
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    // Every split starts from an empty store, or the texts of the split before would already have
    // their ids.
    capture_stdout([] {
      test::reset_process_state();
      allocate_initial_memory();
    });
    Piece a({{"10.0.0.2", "/b"}, {"10.0.0.1", "/a"}}, "2025-01-01 00:00:00");
    Piece b({{"10.0.0.1", "/c"}, {"10.0.0.3", "/b"}, {"10.0.0.2", "/d"}}, "2025-01-01 00:00:00");
    // A piece without lines has no texts and no records but still names an origin; it must not
    // shift the ids or records of d.
    Piece c({}, "2025-01-01 00:00:01");
    Piece d({{"10.0.0.4", "/a"}, {"10.0.0.3", "/e"}}, "2025-01-01 00:00:01");
    LoadPiece* pieces[] = {&a.piece, &b.piece, &c.piece, &d.piece};
    {
      // The merger goes out of scope before the pools and records are checked.
      StoreMerger merger(entry_store, MergeInto::process_store);
      std::size_t at = 0;
      for (int n : split) {
        ASSERT_TRUE(merger.merge(std::span<LoadPiece* const>(pieces + at, n)));
        at += n;
      }
    }
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.3", "10.0.0.4"}),
              pool_texts(ip_texts));
    EXPECT_EQ((std::vector<std::string>{"/b", "/a", "/c", "/d", "/e"}), pool_texts(url_texts));
    EXPECT_EQ((std::vector<std::string>{"GET"}), pool_texts(method_texts));
    ASSERT_EQ(7, total_entries);
    const std::uint32_t ips[] = {0, 1, 1, 2, 0, 3, 2};
    const std::uint32_t urls[] = {0, 1, 2, 0, 3, 1, 4};
    // The index starts again at 0 with each piece: two records from a, three from b, two from d.
    // This pins the order of the pieces and the order within them.
    const int bytes[] = {0, 1, 0, 1, 2, 0, 1};
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ips[i], all_entries[i].ip_id);
      EXPECT_EQ(urls[i], all_entries[i].url_id);
      EXPECT_EQ(bytes[i], all_entries[i].bytes_sent);
      EXPECT_EQ(i < 5 ? "2025-01-01 00:00:00" : "2025-01-01 00:00:01",
                OriginCursor().parsing_timestamp(i));
    }
    // One origin per file and parse time, as the serial load keeps them.
    EXPECT_EQ(2u, origins.size());
  }
}

TEST_P(StoreMergeTest, TextsAlreadyStoredKeepTheirIds) {
  test::load_lines_for_test(
      {"10.0.0.9 - - [01/Jan/2025:00:00:00 +0000] \"GET /z HTTP/1.1\" 200 1 "
       "\"-\" \"ua\""});
  Piece a({{"10.0.0.1", "/z"}, {"10.0.0.9", "/y"}}, "2025-01-01 00:00:00");
  LoadPiece* piece = &a.piece;
  {
    StoreMerger merger(entry_store, MergeInto::process_store);
    ASSERT_TRUE(merger.merge(std::span<LoadPiece* const>(&piece, 1)));
  }
  EXPECT_EQ((std::vector<std::string>{"10.0.0.9", "10.0.0.1"}), pool_texts(ip_texts));
  EXPECT_EQ((std::vector<std::string>{"/z", "/y"}), pool_texts(url_texts));
  EXPECT_EQ(0u, all_entries[1].url_id);
  EXPECT_EQ(0u, all_entries[2].ip_id);
  // The pool finds the merged texts when something interns again.
  EXPECT_EQ(1u, ip_texts.intern("10.0.0.1"));
  // Two ips are stored, so a new one gets the next id, 2.
  EXPECT_EQ(2u, ip_texts.intern("10.0.0.5"));
}

TEST_P(StoreMergeTest, CutPiecesAndOddStamps) {
  // A piece cut at a bad line drops the texts only later lines used.
  Piece a({{"10.0.0.1", "/a"}, {"10.0.0.2", "/b"}}, "2025-01-01 00:00:00",
          {Stamp{{99, 13, 99999, 25, 61, 61}, 200, 0}});
  // Three records shrink to one, so the run has to be set again with the new length. Only texts is
  // cut: hashes keeps both entries, and group() ran while there were two.
  a.records.resize(1);
  a.piece.runs.assign(1, std::span<const LogEntry>(a.records));
  a.piece.texts[MERGED_IP].texts.resize(1);
  a.piece.texts[MERGED_URL].texts.resize(1);
  Piece b({{"10.0.0.2", "/a"}}, "2025-01-01 00:00:00",
          {Stamp{{-1, 2, 3, 4, 5, 6}, 404, -300}, Stamp{{1, 2, 2025, 4, 5, 6}, 2147483647, 120}});
  LoadPiece* pieces[] = {&a.piece, &b.piece};
  {
    StoreMerger merger(entry_store, MergeInto::process_store);
    ASSERT_TRUE(merger.merge(pieces));
  }
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), pool_texts(ip_texts));
  EXPECT_EQ((std::vector<std::string>{"/a"}), pool_texts(url_texts));
  ASSERT_EQ(4, total_entries);
  // One record is left of a; b gives its line and two odd stamps, whose negative and very large
  // values must survive the merge unchanged.
  const Stamp expected[] = {{{1, 2, 2025, 3, 4, 5}, 200, 60},
                            {{1, 2, 2025, 3, 4, 5}, 200, 60},
                            {{-1, 2, 3, 4, 5, 6}, 404, -300},
                            {{1, 2, 2025, 4, 5, 6}, 2147483647, 120}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DateTime t = all_entries[i].time();
    EXPECT_EQ(expected[i].time.day, t.day);
    EXPECT_EQ(expected[i].time.hour, t.hour);
    EXPECT_EQ(expected[i].status_code, all_entries[i].status_code());
    EXPECT_EQ(expected[i].utc_offset_minutes, all_entries[i].utc_offset_minutes());
  }
}

// All 1250 records arrive in one merge call, yet the output must show each growth step: 1000,
// 1100, 1210, 1331. The third is needed because 1210 is still below 1250.
TEST_P(StoreMergeTest, TheStoreGrowsAsRecordByRecord) {
  flag_verbose = 1;
  std::vector<std::pair<std::string, std::string>> lines(1250, {"10.0.0.1", "/a"});
  Piece a(lines, "2025-01-01 00:00:00");
  LoadPiece* piece = &a.piece;
  std::string out = capture_stdout([&] {
    StoreMerger merger(entry_store, MergeInto::process_store);
    ASSERT_TRUE(merger.merge(std::span<LoadPiece* const>(&piece, 1)));
  });
  EXPECT_EQ(
      "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
      "DEBUG: Speicher erfolgreich erweitert auf 9926400 Bytes\n"
      "DEBUG: Dynamische Speichererweiterung von 1100 auf 1210 Einträge um Faktor 1.100000\n"
      "DEBUG: Speicher erfolgreich erweitert auf 10919040 Bytes\n"
      "DEBUG: Dynamische Speichererweiterung von 1210 auf 1331 Einträge um Faktor 1.100000\n"
      "DEBUG: Speicher erfolgreich erweitert auf 12010944 Bytes\n",
      out);
  EXPECT_EQ(1250, total_entries);
  EXPECT_EQ(1331, max_entries);
}

// Two merges in a row: a and b go into a store of their own, which then enters the process store
// as a single piece behind first. The file's urls /b, /a, /c are 0, 1, 2 there and become 1, 2, 0,
// because first has already brought /c.
TEST_P(StoreMergeTest, AFileStoreBecomesOnePiece) {
  EntryStore file;
  Piece a({{"10.0.0.2", "/b"}, {"10.0.0.1", "/a"}}, "2025-01-01 00:00:00");
  Piece b({{"10.0.0.1", "/c"}}, "2025-01-01 00:00:02");
  LoadPiece* pieces[] = {&a.piece, &b.piece};
  LoadPiece whole;
  {
    StoreMerger merger(file, MergeInto::file_store);
    ASSERT_TRUE(merger.merge(pieces));
  }
  piece_of_store(file, &whole);
  Piece first({{"10.0.0.1", "/c"}}, "2025-01-01 00:00:01");
  LoadPiece* in_order[] = {&first.piece, &whole};
  {
    StoreMerger merger(entry_store, MergeInto::process_store);
    ASSERT_TRUE(merger.merge(in_order));
  }
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), pool_texts(ip_texts));
  EXPECT_EQ((std::vector<std::string>{"/c", "/b", "/a"}), pool_texts(url_texts));
  ASSERT_EQ(4, total_entries);
  // The piece made from the store keeps both parse times, so its last record still has that of b.
  const char* parsed[] = {"2025-01-01 00:00:01", "2025-01-01 00:00:00", "2025-01-01 00:00:00",
                          "2025-01-01 00:00:02"};
  const std::uint32_t urls[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed[i], OriginCursor().parsing_timestamp(i));
    EXPECT_EQ(urls[i], all_entries[i].url_id);
    EXPECT_EQ("access.log", OriginCursor().source_file(i));
  }
  // Released last, after the merge has read the piece made from this store.
  file.release();
}

// A whole file's store is one piece of many texts, numbered in runs side by
// side; the ids still follow first sight across the runs.
TEST_P(StoreMergeTest, APieceOfManyTextsKeepsTheirOrder) {
  Piece first({{"10.0.0.1", "/5000"}}, "2025-01-01 00:00:00");
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 0; i < 9000; ++i) lines.emplace_back("10.0.0.1", "/" + std::to_string(i));
  Piece many(lines, "2025-01-01 00:00:00");
  LoadPiece* pieces[] = {&first.piece, &many.piece};
  {
    StoreMerger merger(entry_store, MergeInto::process_store);
    ASSERT_TRUE(merger.merge(pieces));
  }
  // first and many share /5000, so 1 + 8999 texts remain.
  ASSERT_EQ(9000u, url_texts.size());
  EXPECT_EQ("/5000", url_texts.view(0));
  for (int i = 0; i < 9000; ++i) {
    // /5000 already has id 0, so the texts before it move up by one and those after it keep their
    // number: /4999 gets 5000 and /5001 gets 5001.
    const std::uint32_t id = i < 5000 ? i + 1 : i == 5000 ? 0 : i;
    ASSERT_EQ("/" + std::to_string(i), url_texts.view(id)) << i;
    // Record 0 belongs to first, so line i of many is record i + 1.
    ASSERT_EQ(id, all_entries[i + 1].url_id) << i;
  }
}

}  // namespace
}  // namespace orvantil
