/*
 * Runs filter options against six known access-log records and checks which ones pass. The fixture
 * loads and annotates the records, filters are then set through option texts or the add functions,
 * and passing() turns the verdicts into a string of record indexes. The filter set and the record
 * store are global state, so the filters of one case hold until they are removed or reset. The
 * later tests cover kept verdicts, an empty store, time comparison and the limits of the filter
 * lists.
 */
#include "filter/filter_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "annotate/annotator.h"
#include "filter/filter_args.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

class FilterSetTest : public test::StateTest {
 protected:
  // Records 0 to 5, annotated as a load would; copies of them follow.
  void load_fixture(int copies = 1) {
    // The target is 607 bytes long with "needle" at its very end, so a URL search that looked only
    // at the first few hundred bytes would miss it.
    const std::string long_target = "/" + std::string(600, 'a') + "needle";
    const std::vector<std::string> lines = {
        "10.0.0.5 - - [31/Aug/2025:14:30:00 +0000] \"GET /index.html HTTP/1.1\" 200 1 \"-\" \"Mozilla/5.0\"",
        "110.0.0.55 - - [31/Aug/2025:15:30:00 +0000] \"POST /login.bak HTTP/1.1\" 404 1 \"-\" \"SomeBot/1.0\"",
        "10.0.0.50 - - [31/Aug/2025:15:30:01 +0000] \"POST /shop.php HTTP/1.1\" 200 1 \"-\" \"bot\"",
        "FE80::1 - - [31/Aug/2025:16:00:00 +0000] \"GET /.git/config HTTP/1.1\" 403 1 \"-\" \"curl/8.5.0\"",
        "10.0.0.5 - - [01/Sep/2025:00:00:00 +0000] \"PROPFIND / HTTP/1.1\" 429 1 \"-\" \"BOT\"",
        "10.0.0.6 - - [01/Sep/2025:00:00:01 +0000] \"GET " + long_target +
            " HTTP/1.1\" 200 1 \"-\" \"x\"",
    };
    std::vector<std::string> all;
    for (int i = 0; i < copies; ++i) all.insert(all.end(), lines.begin(), lines.end());
    test::load_lines_for_test(all);
    // Annotation has to follow the load, because the --annotated and --annotation cases depend on
    // the labels it sets.
    capture_stdout(annotate_suspicious_entries);
  }

  // The passing records' indexes, as passes() and passing_bits() find them.
  std::string passing() {
    // The walk is built anew on each call, after the caller has changed the filters. The indexes
    // are joined without a separator, so the result is readable only for up to ten records.
    const FilterWalk walk;
    std::string ids;
    for (int i = 0; i < total_entries; ++i) {
      if (walk.passes(i)) ids += std::to_string(i);
    }
    std::string from_bits;
    for (int i = 0; i < total_entries; ++i) {
      // Every other record asked about, then the rest.
      for (std::uint64_t among : {0x5555555555555555u, 0xAAAAAAAAAAAAAAAAu}) {
        // Only bit 0, record i itself, is looked at. The first mask asks about it and the second
        // does not, so a bit set for a record not asked about would append i twice and make the
        // two texts differ. The mask is also limited by the records left from i, 2 of them at i =
        // 4 of 6.
        if (walk.passing_bits(i, among & low_bits(total_entries - i)) & 1) {
          from_bits += std::to_string(i);
        }
      }
    }
    EXPECT_EQ(ids, from_bits);
    return ids;
  }
};

// One set of options and the records that pass all of them. Each index is one digit, so the length
// of passing is also the number of passing records, which the count checks rely on.
struct Case {
  std::vector<std::string> args;
  std::string passing;  // of records 0 to 5
};

const std::vector<Case>& matching_cases() {
  static const std::string a300(300, 'a');
  // Values of one option are alternatives, an exclusion beats an inclusion, and different options
  // must all pass: status 200 gives 0, 2 and 5, method post gives 1 and 2, together only 2. Both
  // ends of a time range belong to it: 15:30:00 passes and 15:30:01 does not. A reversed range
  // holds nothing, so its negation passes everything.
  static const std::vector<Case> cases = {
      {{}, "012345"},
      {{"--status=200,404"}, "0125"},
      {{"--status=!200"}, "134"},
      {{"--status=404,!404"}, ""},
      {{"--status=200", "--method=post"}, "2"},
      {{"--method=POST,!POST"}, ""},
      // The address must match whole, not as a part of a longer one.
      {{"--ip=10.0.0.5"}, "04"},
      {{"--ip=!10.0.0.5"}, "1235"},
      {{"--ip=fe80::1,10.0.0.6"}, "35"},
      {{"--ip=10.0.0"}, ""},
      {{"--useragent=bot"}, "124"},
      {{"--useragent=!bot"}, "035"},
      {{"--timerange=2025-08-31-14-30-00:2025-08-31-15-30-00"}, "01"},
      {{"--timerange=!2025-08-31-14-30-00:2025-08-31-15-30-00"}, "2345"},
      {{"--timerange=2025-09-01-00-00-00:2025-08-31-00-00-00"}, ""},
      {{"--timerange=!2025-09-01-00-00-00:2025-08-31-00-00-00"}, "012345"},
      {{"--annotated=true"}, "1345"},
      {{"--annotated=!true"}, "02"},
      {{"--annotated=false"}, "02"},
      {{"--annotated=!false"}, "1345"},
      {{"--annotation=git"}, "3"},
      {{"--annotation=!Access,Rare Method"}, "4"},
      {{"--annotation=Payload", "--annotated=!true"}, ""},
      // URL texts are sought whole and anywhere in the target.
      {{"--url=NEEDLE"}, "5"},
      {{"--url=" + a300}, "5"},
      {{"--url=" + a300 + "x"}, ""},
      {{"--url=.php,.git", "--useragent=!curl"}, "2"},
  };
  return cases;
}

TEST_F(FilterSetTest, MatchingLogic) {
  load_fixture();
  for (const Case& c : matching_cases()) {
    // Options add to the set already there. Without the reset, --status=!200 after
    // --status=200,404 would pass only record 1 instead of 1, 3 and 4.
    reset_filters();
    for (const auto& a : c.args) EXPECT_EQ(1, parse_filter_argument(a.c_str())) << a;
    EXPECT_EQ(c.passing, passing()) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(static_cast<int>(c.passing.size()), count_filtered_entries());
  }
}

// The count runs on the pool in pieces of records once there are several:
// each piece's walk must reach the verdicts one walk reaches.
TEST_F(FilterSetTest, CountOverManyPiecesIsTheWalksCount) {
  constexpr int kCopies = 3000;  // 18,000 records: pieces of 4,096 and a part
  load_fixture(kCopies);
  for (const Case& c : matching_cases()) {
    reset_filters();
    for (const auto& a : c.args) EXPECT_EQ(1, parse_filter_argument(a.c_str())) << a;
    // The copies are identical, so "0125" must count 4 * 3000 = 12,000. As 4,096 is no multiple of
    // 6, the second piece starts at record 4 of a copy, not at record 0.
    EXPECT_EQ(kCopies * static_cast<int>(c.passing.size()), count_filtered_entries())
        << (c.args.empty() ? "" : c.args[0]);
  }
}

// Verdicts are kept between walks: they must follow every change of the
// set, whichever category changes, and a store loaded anew.
TEST_F(FilterSetTest, KeptVerdictsFollowTheFiltersAndTheStore) {
  load_fixture();
  add_text_filter(FilterList::url, "php", FILTER_INCLUDE);
  EXPECT_EQ("2", passing());
  add_status_filter(200, FILTER_EXCLUDE);  // the URL verdicts are kept
  EXPECT_EQ("", passing());
  remove_filter(FilterList::status, 0);
  EXPECT_EQ("2", passing());
  add_text_filter(FilterList::url, "login", FILTER_INCLUDE);
  EXPECT_EQ("12", passing());
  remove_filter(FilterList::url, 1);
  // The URL list is back at two filters, as it was when "12" passed, so the number of filters
  // alone cannot tell that the kept verdicts are out of date.
  add_text_filter(FilterList::url, "index", FILTER_EXCLUDE);
  EXPECT_EQ("2", passing());
  reset_filters();
  add_text_filter(FilterList::url, "index", FILTER_INCLUDE);
  EXPECT_EQ("0", passing());

  // A store loaded anew with pools of the same sizes, the texts in the
  // other order: the ids name other texts.
  const std::string a =
      "1.1.1.1 - - [31/Aug/2025:14:30:00 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" \"u\"";
  const std::string index =
      "1.1.1.1 - - [31/Aug/2025:14:30:00 +0000] \"GET /index.html HTTP/1.1\" 200 1 \"-\" \"u\"";
  for (const auto& [lines, expected] :
       {std::pair{std::vector{index, a}, "0"}, std::pair{std::vector{a, index}, "1"}}) {
    // The filter on "index" stays set while the store is replaced. If it were lost, both records
    // would pass and passing() would give "01".
    capture_stdout(cleanup_memory);
    capture_stdout(allocate_initial_memory);
    test::load_lines_for_test(lines);
    EXPECT_EQ(expected, passing());
    EXPECT_EQ(1, count_filtered_entries());
  }
}

TEST_F(FilterSetTest, CountIsZeroWithoutRecords) {
  EXPECT_EQ(0, count_filtered_entries());
  add_status_filter(200, FILTER_EXCLUDE);
  EXPECT_EQ(0, count_filtered_entries());
}

TEST_F(FilterSetTest, CompareTimesDecidesByTheFirstDifferingField) {
  const DateTime base{15, 6, 2025, 12, 30, 30};
  EXPECT_EQ(0, compare_times(base, base));
  // Each time is later in one field and no larger in the lesser ones: 1 January 2026 has a smaller
  // day and month than the base. Comparing in the order the fields are declared, day first, would
  // fail.
  const DateTime later[] = {{1, 1, 2026, 0, 0, 0},    {1, 7, 2025, 0, 0, 0},
                            {16, 6, 2025, 0, 0, 0},   {15, 6, 2025, 13, 0, 0},
                            {15, 6, 2025, 12, 31, 0}, {15, 6, 2025, 12, 30, 31}};
  for (const DateTime& t : later) {
    EXPECT_EQ(-1, compare_times(base, t));
    EXPECT_EQ(1, compare_times(t, base));
  }
}

TEST_F(FilterSetTest, ListOperationsKeepOrderAndLimits) {
  ASSERT_TRUE(add_text_filter(FilterList::url, "/a", FILTER_INCLUDE));
  ASSERT_TRUE(add_text_filter(FilterList::url, "/b", FILTER_EXCLUDE));
  ASSERT_TRUE(add_text_filter(FilterList::url, "/c", FILTER_INCLUDE));
  remove_filter(FilterList::url, 1);
  // An index past the end must change nothing, so two filters remain.
  remove_filter(FilterList::url, 5);
  ASSERT_EQ(2, filter_count(FilterList::url));
  EXPECT_STREQ("/a", filters.url_filters[0].text);
  EXPECT_STREQ("/c", filters.url_filters[1].text);

  // Texts are cut to the element's width.
  ASSERT_TRUE(add_text_filter(FilterList::method, "PROPFINDXYZ", FILTER_INCLUDE));
  EXPECT_STREQ("PROPFINDX", filters.method_filters[0].text);
  EXPECT_FALSE(add_text_filter(FilterList::status, "200", FILTER_INCLUDE));

  for (int i = 0; i < MAX_FILTERS; ++i) ASSERT_TRUE(add_status_filter(200 + i, FILTER_INCLUDE));
  EXPECT_FALSE(add_status_filter(404, FILTER_INCLUDE));
  EXPECT_EQ(MAX_FILTERS, filter_count(FilterList::status));

  set_annotated_filter(FILTER_EXCLUDE);
  // The 3 are two URL filters and one method filter; the 1 is the annotated filter, which counts
  // as one active filter.
  EXPECT_EQ(MAX_FILTERS + 3 + 1, active_filter_count());
  clear_annotated_filter();
  EXPECT_EQ(MAX_FILTERS + 3, active_filter_count());
  set_annotated_filter(FILTER_INCLUDE);
  reset_filters();
  EXPECT_EQ(0, active_filter_count());
  EXPECT_EQ(0, filters.annotated_filter.active);
}

}  // namespace
}  // namespace orvantil
