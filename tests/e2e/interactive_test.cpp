// The console end to end: the binary on a small log with a scripted stdin,
// whole stdout and exit status against a transcript in tests/golden/.
// ORVANTIL_UPDATE_GOLDEN=1 rewrites the transcripts that differ; those tests
// still fail and show the diff to review.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_log.h"
#include "support/golden_file.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::run_orvantil;
using test::TempDir;

const std::string& kLog = test::kConsoleLog;
using test::repeated_log;

struct Transcript {
  const char* name;                  // tests/golden/console_<name>.out
  std::vector<const char*> answers;  // one line each
  std::string log = kLog;
  std::vector<std::string> extra_args = {};
};

const Transcript kTranscripts[] = {
    // Every add dialogue with its value errors, the documentation, delete and reset.
    {"filter_walk",
     {"1",          // filter management
      "4",          // documentation, then the menu without status
      "9",    "x",  // invalid number; silent non-number
      "1",    "0",  // add menu; invalid number
      "1",    "99",
      "abc",  "404",
      "3",    "2",  // status: range, not a number, type range
      "2",    "10.0.0.1",
      "1",  // IP
      "3",    "1969",
      "2025", "8",
      "31",   "8",
      "0",    "0",  // time range: year range, then start
      "2025", "8",
      "31",   "12",
      "0",    "0",
      "1",  // end
      "4",    "Mozilla/5.0",
      "1",  // user agent
      "5",    "ATYPICAL1",
      "GET",  "1",  // method: nine characters are too many
      "6",    "/images",
      "2",          // URL
      "7",    "2",  // annotated flag
      "8",    "Long Payload",
      "1",  // annotation: one word is kept
      "b",  // back to filter management
      "2",    "9",
      "8",          // delete: range, then the annotation filter
      "2",    "7",  // the annotated flag
      "2",    "0",  // cancel
      "2",    "q",  // q only cancels here
      "3",    "3",  // reset: invalid number
      "3",    "2",  // cancel
      "3",    "b",  // back, nothing done
      "3",    "1",  // reset
      "3",    "2",  // nothing to reset or delete
      "b",    "4"}},
    // Listings, rankings and export from the data view menu and the main menu.
    {"data_view_walk",
     {"2",                                       // data view
      "1", "3",           "4", "5",              // reports stay above the menu
      "2", "timeline",                           // export, then the status screen again
      "0", "abc",                                // invalid number; silent non-number
      "b", "2",           "m",                   // both lead to the main menu
      "3", "main_export",                        // export from the main menu
      "1", "1",           "1", "404", "1", "m",  // include status 404; m in the add menu
      "2", "3",           "m",                   // ranking of the filtered records
      "4"}},
    {"main_menu_choices", {"7", "x", "b", "m", "4"}},
    {"verbose_end", {"4"}, kLog, {"-v"}},
    // Navigation letters cancel dialogues; q at a menu ends the program.
    {"dialogue_cancel", {"1", "1", "1", "q", "3", "2025", "8", "m", "2", "b", "b", "q"}},
    {"reset_to_main_menu", {"1", "1", "7", "1", "b", "3", "m", "4"}},
    // The documentation suppresses the status screen once.
    {"documentation_then_status", {"1", "4", "x", "q"}},
    // The end of input ends the program as q does; a value reader complains once.
    {"end_of_input_at_menu", {"1"}},
    {"end_of_input_in_dialogue", {"1", "1", "1"}},
    {"long_listing_cancelled", {"2", "1", "q", "1", "2", "m", "q"}, repeated_log(1001)},
};

std::string golden_path(const char* name) {
  return test::source_path(std::string("tests/golden/console_") + name + ".out");
}

std::string script_of(const std::vector<const char*>& answers) {
  std::string script;
  for (const char* a : answers) script += std::string(a) + "\n";
  return script;
}

test::RunResult run_console(const std::string& log, const std::string& script,
                            const std::vector<std::string>& extra = {}) {
  TempDir dir;
  dir.write("access.log", log);
  std::vector<std::string> args = {"access.log", "-i"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_orvantil(dir.path(), args, script);
}

void PrintTo(const Transcript& t, std::ostream* os) { *os << t.name; }

class InteractiveTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(InteractiveTest, MatchesTranscript) {
  const Transcript& t = GetParam();
  test::RunResult r = run_console(t.log, script_of(t.answers), t.extra_args);
  EXPECT_EQ(0, r.status);
  test::expect_golden(golden_path(t.name), r.out);
}

INSTANTIATE_TEST_SUITE_P(Scripts, InteractiveTest, ::testing::ValuesIn(kTranscripts),
                         test::case_name);

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Interactive, ListingGuardStartsAboveAThousand) {
  const std::string warning = "WARNING: Die Anzeige von";
  const std::string row = "10.0.0.1         | GET     | /index.html";
  test::RunResult at_limit = run_console(repeated_log(1000), "2\n1\nq\n");
  EXPECT_EQ(0, count_of(at_limit.out, warning));
  EXPECT_EQ(2 * 10 + 1000, count_of(at_limit.out, row));  // two previews, then the listing
  EXPECT_NE(std::string::npos, at_limit.out.find("\nInsgesamt 1000 Einträge gefunden.\n"));

  test::RunResult above = run_console(repeated_log(1001), "2\n1\n1\nq\n");
  EXPECT_NE(std::string::npos,
            above.out.find("\nWARNING: Die Anzeige von 1001 Einträgen in der Kommandozeile ist "
                           "unübersichtlich.\n"));
  EXPECT_EQ(2 * 10 + 1001, count_of(above.out, row));
}

}  // namespace
}  // namespace orvantil

namespace orvantil {
namespace {

// Standard input that ends at any prompt ends the run like q: "Programmende",
// the release line, status 0. A value prompt first says once that it got
// nothing; a menu prompt says nothing.
TEST(Interactive, EndOfInputAtEveryPrompt) {
  const std::string invalid = "ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n";
  const std::string menu = "Navigation: [b]Zurück [m]Hauptmenü [q]Beenden\nAuswahl: ";
  const std::string type = "\nFilter-Typ wählen:\n";
  struct Case {
    const char* where;
    std::string script;
    std::string tail;  // what stands just before "Programmende"
  } cases[] = {
      {"main menu", "", menu},
      {"filter management", "1\n", menu},
      {"add menu", "1\n1\n", menu},
      {"data view", "2\n", menu},
      {"reset screen", "1\n1\n7\n1\nb\n3\n", "2. Abbrechen\n" + menu},
      {"status code", "1\n1\n1\n", "Status Code eingeben (z.B. 200, 404, 500): " + invalid},
      {"status type", "1\n1\n1\n404\n",
       type +
           "1. Einschließen (nur Status 404 anzeigen)\n2. Ausschließen (Status 404 NICHT anzeigen)\nAuswahl: " +
           invalid},
      {"ip", "1\n1\n2\n", "IP-Adresse eingeben: " + invalid},
      {"ip type", "1\n1\n2\n10.0.0.1\n",
       type +
           "1. Einschließen (nur IP 10.0.0.1 anzeigen)\n2. Ausschließen (IP 10.0.0.1 NICHT anzeigen)\nAuswahl: " +
           invalid},
      {"start year", "1\n1\n3\n", "STARTZEIT:\nJahr (z.B. 2025): " + invalid},
      {"end second", "1\n1\n3\n2025\n8\n31\n0\n0\n0\n2025\n8\n31\n23\n59\n",
       "Sekunde (0-59): " + invalid},
      {"time type", "1\n1\n3\n2025\n8\n31\n0\n0\n0\n2025\n8\n31\n23\n59\n59\n",
       "2. Ausschließen (Ereignisse in diesem Zeitraum NICHT anzeigen)\nAuswahl: " + invalid},
      {"user agent", "1\n1\n4\n",
       "User-Agent Suchtext eingeben (z.B. 'chrome', 'bot', 'scanner'): " + invalid},
      {"method", "1\n1\n5\n",
       "HTTP-Methode eingeben (z.B. 'GET', 'POST', 'PUT', Sonderwert: 'ATYPICAL'): " + invalid},
      {"url", "1\n1\n6\n",
       "URL-Pfad Suchtext eingeben (z.B. '.git', '.php', '/admin', 'wp-'): " + invalid},
      {"annotated type", "1\n1\n7\n",
       "2. Ausschließen (Einträge mit Annotationen NICHT anzeigen)\nAuswahl: " + invalid},
      {"annotation", "1\n1\n8\n",
       "Annotations-Suchtext eingeben (z.B. 'Long Payload', 'SQL'): " + invalid},
      {"delete prompt", "1\n1\n7\n1\nb\n2\n",
       "Filter zum Löschen auswählen (1-1) oder 0 für Abbrechen: " + invalid},
      {"export name from the main menu", "3\n",
       "Dateiname für Timesketch-Export eingeben (ohne .csv): ERROR: Ungültiger Dateiname!\n"},
      {"export name from the data view", "2\n2\n",
       "Dateiname für Timesketch-Export eingeben (ohne .csv): ERROR: Ungültiger Dateiname!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    test::RunResult r = run_console(kLog, c.script);
    EXPECT_EQ(0, r.status);
    const std::string end = "Programmende\n\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(end, r.out.substr(r.out.size() - end.size()));
    if (c.tail.find("Dateiname") != std::string::npos) {
      // The export returns to its menu, whose prompt then meets the end.
      EXPECT_NE(std::string::npos, r.out.find(c.tail));
      EXPECT_EQ(menu, r.out.substr(r.out.size() - end.size() - menu.size(), menu.size()));
    } else {
      ASSERT_GE(r.out.size(), end.size() + c.tail.size());
      EXPECT_EQ(c.tail, r.out.substr(r.out.size() - end.size() - c.tail.size(), c.tail.size()));
    }
    EXPECT_EQ(c.tail.find(invalid) != std::string::npos ? 1 : 0, count_of(r.out, invalid));
  }

  // The guard before a long listing is a value prompt too.
  test::RunResult guard = run_console(repeated_log(1001), "2\n1\n");
  EXPECT_EQ(0, guard.status);
  EXPECT_NE(std::string::npos,
            guard.out.find("2. Abbrechen\nAuswahl: " + invalid +
                           "Programmende\n\nDEBUG: 9926400 Bytes Speicher werden freigegeben\n"));
}

}  // namespace
}  // namespace orvantil
