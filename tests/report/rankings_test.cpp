/*
 * Checks the rankings of addresses and user agents: highest count first, ties by each value's
 * first passing record, at most 20 rows, then the number of distinct values. Tests load generated
 * log lines into the shared store, may set a status filter, and compare the captured output with a
 * fixed heading and literal rows. Since position decides ties, the order in which lines are put
 * into the vector is part of each expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/rankings.h"

#include "filter/filter_set.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

// The rankings read shared records and filters, so the tests count on starting without either; the
// last one prints before it has loaded a record.
class RankingsTest : public test::StateTest {};

// Address and agent are the two ranked values. The address may be any text, which lets tests use
// single letters.
std::string line_for(const std::string& ip, const std::string& agent = "Mozilla/5.0",
                     int status = 200) {
  return ip + " - - [05/Mar/2024:14:02:09 +0000] \"GET / HTTP/1.1\" " + std::to_string(status) +
         " 1 \"-\" \"" + agent + "\" \"-\"";
}

const std::string kIpHead =
    "\nTOP 20 IP-ADRESSEN\n"
    "Rang | IP-Adresse       | Anzahl Anfragen\n"
    "-----|------------------|----------------\n";
const std::string kAgentHead =
    "\nTOP 20 USER AGENTS\n"
    "Rang | User Agent                          | Anzahl Anfragen\n"
    "-----|--------------------------------------|----------------\n";

// Appends n requests from ip.
void add(std::vector<std::string>* lines, const std::string& ip, int n) {
  for (int i = 0; i < n; ++i) lines->push_back(line_for(ip));
}

TEST_F(RankingsTest, HighestCountFirstTiesInOrderFirstMet) {
  std::vector<std::string> lines;
  add(&lines, "10.0.0.1", 1);  // A met first
  add(&lines, "10.0.0.2", 7);  // B
  add(&lines, "10.0.0.3", 5);  // C
  add(&lines, "10.0.0.1", 4);
  test::load_lines_for_test(lines);
  EXPECT_EQ(kIpHead +
                "1    | 10.0.0.2         | 7\n"
                "2    | 10.0.0.1         | 5\n"
                "3    | 10.0.0.3         | 5\n"
                "\nInsgesamt 3 verschiedene IP-Adressen gefunden.\n",
            capture_stdout(show_top_x_ips));
}

TEST_F(RankingsTest, CountsEveryDistinctValueBeyondAThousand) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1500; ++i) {
    lines.push_back(line_for("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  }
  add(&lines, "10.9.9.9", 50);  // the busiest address is met last
  test::load_lines_for_test(lines);
  // Ties among the single requests keep the order first met.
  EXPECT_EQ(kIpHead +
                "1    | 10.9.9.9         | 50\n"
                "2    | 10.1.0.0         | 1\n"
                "3    | 10.1.0.1         | 1\n"
                "4    | 10.1.0.2         | 1\n"
                "5    | 10.1.0.3         | 1\n"
                "6    | 10.1.0.4         | 1\n"
                "7    | 10.1.0.5         | 1\n"
                "8    | 10.1.0.6         | 1\n"
                "9    | 10.1.0.7         | 1\n"
                "10   | 10.1.0.8         | 1\n"
                "11   | 10.1.0.9         | 1\n"
                "12   | 10.1.0.10        | 1\n"
                "13   | 10.1.0.11        | 1\n"
                "14   | 10.1.0.12        | 1\n"
                "15   | 10.1.0.13        | 1\n"
                "16   | 10.1.0.14        | 1\n"
                "17   | 10.1.0.15        | 1\n"
                "18   | 10.1.0.16        | 1\n"
                "19   | 10.1.0.17        | 1\n"
                "20   | 10.1.0.18        | 1\n"
                "\nInsgesamt 1501 verschiedene IP-Adressen gefunden.\n",
            capture_stdout(show_top_x_ips));
}

// Agents differing only in case are counted apart, "-" counts as a value like the others, and a
// text of 200 characters pushes its count to the right instead of being cut.
TEST_F(RankingsTest, UserAgentsAreExactTextsPrintedWhole) {
  std::string long_agent(200, 'x');
  test::load_lines_for_test({line_for("a", "Mozilla/5.0"), line_for("a", "mozilla/5.0"),
                             line_for("a", "mozilla/5.0"), line_for("a", "-"),
                             line_for("a", long_agent)});
  EXPECT_EQ(kAgentHead +
                "1    | mozilla/5.0                        | 2\n"
                "2    | Mozilla/5.0                        | 1\n"
                "3    | -                                  | 1\n"
                "4    | " +
                long_agent +
                " | 1\n"
                "\nInsgesamt 4 verschiedene User Agents gefunden.\n",
            capture_stdout(show_top_user_agents));
}

// The passing records are B and then the second A, one each, so B leads although A is stored
// first. C occurs only in a rejected record and is missing from the total as well.
TEST_F(RankingsTest, OnlyPassingRecordsCountAndDecideTheOrderOfTies) {
  // A is stored first, but the first passing record is B's.
  test::load_lines_for_test({line_for("A", "ua", 404), line_for("B"), line_for("A"),
                             line_for("A", "ua", 404), line_for("C", "ua", 404)});
  add_status_filter(404, FILTER_EXCLUDE);
  EXPECT_EQ(kIpHead +
                "1    | B                | 1\n"
                "2    | A                | 1\n"
                "\nInsgesamt 2 verschiedene IP-Adressen gefunden.\n",
            capture_stdout(show_top_x_ips));
}

// The pool counts pieces of 4096 records apart: ties must still take the
// order of each value's first passing record in the store, not the pool's
// order (C is stored first, in a rejected record) nor the order in which a
// later piece meets them (C, E, D).
TEST_F(RankingsTest, TiesAcrossPiecesKeepTheOrderOfTheFirstPassingRecord) {
  // 9004 records make pieces starting at 0, 4096 and 8192. The F filler is rejected by the filter,
  // so it affects the ranking only once the filters are reset.
  std::vector<std::string> lines(9004, line_for("F", "ua", 404));
  lines[0] = line_for("C", "ua", 404);
  // D and E are first met in the second piece, at 5000 and 5001; C first passes in the third, at
  // 9000. Each has two passing records, which makes the order D, E, C.
  lines[5000] = line_for("D");
  lines[5001] = line_for("E");
  lines[9000] = line_for("C");
  lines[9001] = line_for("E");
  lines[9002] = line_for("D");
  lines[9003] = line_for("C");
  test::load_lines_for_test(lines);
  add_status_filter(404, FILTER_EXCLUDE);
  EXPECT_EQ(kIpHead +
                "1    | D                | 2\n"
                "2    | E                | 2\n"
                "3    | C                | 2\n"
                "\nInsgesamt 3 verschiedene IP-Adressen gefunden.\n",
            capture_stdout(show_top_x_ips));
  // Without a filter every record counts, in every piece.
  reset_filters();
  // The rejected records now count too: F has 9004 less the 7 overwritten ones, 8997, and C gains
  // record 0 for a total of 3. D and E still tie at 2, with D first.
  EXPECT_EQ(kIpHead +
                "1    | F                | 8997\n"
                "2    | C                | 3\n"
                "3    | D                | 2\n"
                "4    | E                | 2\n"
                "\nInsgesamt 4 verschiedene IP-Adressen gefunden.\n",
            capture_stdout(show_top_x_ips));
}

// With nothing to rank, the notice takes the place of both the rows and the closing total.
TEST_F(RankingsTest, NoPassingRecordPrintsOnlyTheHeadingAndTheNotice) {
  EXPECT_EQ(kIpHead + "Keine IP-Adressen in den gefilterten Daten gefunden.\n",
            capture_stdout(show_top_x_ips));
  EXPECT_EQ(kAgentHead + "Keine User Agents in den gefilterten Daten gefunden.\n",
            capture_stdout(show_top_user_agents));

  test::load_lines_for_test({line_for("A")});
  // The one record has status 200, so including 404 lets nothing through. A store whose records
  // are all rejected must print the same as an empty one.
  add_status_filter(404, FILTER_INCLUDE);
  EXPECT_EQ(kIpHead + "Keine IP-Adressen in den gefilterten Daten gefunden.\n",
            capture_stdout(show_top_x_ips));
}

}  // namespace
}  // namespace orvantil
