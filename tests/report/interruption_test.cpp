// A Ctrl-C that is pending when a report walks the store: the report stops
// before its first row, says so, and takes the request, so that the next
// report and the next prompt run as usual.
#include "report/interruption.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "annotate/annotator.h"
#include "report/listings.h"
#include "report/rankings.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

const std::string kStopped = "\nAnzeige abgebrochen.\n";
const std::string kListingHeader =
    "IP-Adresse       | Methode | URL                    | Status | Bytes | User Agent          "
    "                 | Zeit             | Annotation\n";

class InterruptionTest : public test::StateTest {
 protected:
  // The base fixture prepares the state first, then one record is loaded and labelled. Its /.git/
  // path earns a label, without which the annotated listing would have no row to show in the
  // second run.
  void SetUp() override {
    test::StateTest::SetUp();
    test::load_lines_for_test(
        {"10.0.0.1 - - [05/Mar/2024:14:02:09 +0000] \"GET /.git/config HTTP/1.1\" 404 9 \"-\" "
         "\"curl/8.5.0\" \"-\""});
    capture_stdout([] { annotate_suspicious_entries(); });
  }
  void TearDown() override {
    // Clears the request even when an assertion ended the test early; otherwise it would interrupt
    // the reports of later tests in the same process.
    interrupt_requested = 0;
    test::StateTest::TearDown();
  }
};

struct ReportCase {
  const char* name;
  std::function<void()> report;
  // Empty for the rankings, which print nothing before they notice the request; the listings have
  // already written title, header and rule by then.
  std::string until_stop;  // what the report prints before it notices
  const char* shown;       // in its output when nothing stops it
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because the fixture already brings its GoogleTest
// base; TestWithParam would add a second one.
class InterruptedReportTest : public InterruptionTest,
                              public ::testing::WithParamInterface<ReportCase> {};

TEST_P(InterruptedReportTest, StopsBeforeTheFirstRowAndTakesTheRequest) {
  const ReportCase& c = GetParam();
  // Setting the flag directly stands for a Ctrl-C that arrived before the report began, without
  // the timing of a real signal.
  interrupt_requested = 1;
  EXPECT_EQ(c.until_stop + kStopped, capture_stdout(c.report));
  // The report itself must reset the flag. The second run depends on this: nothing in the test
  // clears the request between the two calls.
  EXPECT_EQ(0, interrupt_requested);
  // Running the same report again proves that the first stop came from the request and not from an
  // empty store, since the record's text now has to appear.
  const std::string again = capture_stdout(c.report);
  EXPECT_EQ(std::string::npos, again.find(kStopped));
  EXPECT_NE(std::string::npos, again.find(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, InterruptedReportTest,
    ::testing::Values(
        ReportCase{"listing", [] { show_filtered_entries(0); },
                   "\nLOGDATEN:\n" + kListingHeader +
                       "-----------------|---------|------------------------|--------|-------|----"
                       "----------------------------------|---------------------|----------------"
                       "----\n",
                   "10.0.0.1"},
        ReportCase{"preview", [] { show_filtered_entries(10); },
                   "\nLOGDATEN:\n" + kListingHeader +
                       "-----------------|---------|------------------------|--------|-------|----"
                       "----------------------------------|---------------------|----------------"
                       "----\n",
                   "10.0.0.1"},
        ReportCase{"annotated_listing", [] { show_annotated_entries(); },
                   "\nLOGEINTRÄGE MIT ANNOTATION\n" + kListingHeader +
                       "-----------------|---------|------------------------|--------|-------|----"
                       "----------------------------------|------------------|-------------------"
                       "-\n",
                   "Git Access"},
        ReportCase{"address_ranking", [] { show_top_x_ips(); }, "", "10.0.0.1"},
        ReportCase{"user_agent_ranking", [] { show_top_user_agents(); }, "", "curl/8.5.0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvantil
