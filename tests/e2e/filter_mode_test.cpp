// The filter report run end to end: arguments in, whole stdout and exit status out.
#include <gtest/gtest.h>

#include <string>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::run_orvantil;
using test::TempDir;

// Six rule hits: Git Access; WP Attack, Scanner/Bot, Failed Auth; Scanner/Bot, API Error.
constexpr const char* kLog =
    "10.0.0.5 - - [31/Aug/2025:08:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0\" \"-\"\n"
    "10.0.0.50 - - [31/Aug/2025:08:00:05 +0000] \"GET /missing HTTP/1.1\" 404 0 \"-\" \"Mozilla/5.0\" \"-\"\n"
    "110.0.0.55 - - [31/Aug/2025:08:01:00 +0000] \"GET /.git/config HTTP/1.1\" 404 0 \"-\" \"Googlebot/2.1\" \"-\"\n"
    "10.0.0.5 - - [31/Aug/2025:09:15:00 +0000] \"POST /wp-login.php HTTP/1.1\" 403 0 \"-\" \"curl/8.5.0\" \"-\"\n"
    "10.0.0.5 - - [31/Aug/2025:18:30:00 +0000] \"GET /api/items HTTP/1.1\" 404 0 \"-\" \"python-requests/2.31\" \"-\"\n";

using test::kBanner;
using test::kRelease;
// The 5 is the number of lines in kLog, so a record added there has to be counted here and in
// report() as well.
const std::string kLoaded = test::loaded_file_text("access.log", 5) + test::total_text(5);

// Takes just the passing count because the other two figures do not depend on the filters: a run
// that lets nothing through still reports 5 loaded records and 6 patterns.
std::string report(int passing) {
  std::string out =
      "\nFILTER-ERGEBNISSE:\nGeladen: 5 Einträge\nGefiltert: " + std::to_string(passing) +
      " Einträge entsprechen den Kriterien\nVerdächtige Muster: 6 automatisch erkannt\n\n";
  // With 0 passing records there is nothing to export or analyse, so the expected report ends at
  // the blank line.
  if (passing > 0) out += "Verwenden Sie -e für CSV-Export oder -i für interaktive Analyse.\n";
  return out;
}

class FilterModeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so tests get their own copy of the log, while
  // the cases looped over inside one test share it.
  void SetUp() override { dir_.write("access.log", kLog); }
  TempDir dir_;
};

// Different filters must all hold, values separated by commas are alternatives, and a leading !
// inverts. Several cases leave out -f to show that a filter argument alone turns the filter report
// on.
TEST_F(FilterModeTest, CountsTheRecordsThatPass) {
  struct Case {
    std::vector<std::string> args;
    int passing;
  };
  // In the first case status 404 selects records 2, 3 and 5, and !bot drops the Googlebot one,
  // leaving 2. The inverted time range removes records 1 to 4 and leaves the one at 18:30; record
  // 1 lies exactly on the start, 08:00:00, so the start belongs to the range.
  const Case cases[] = {
      {{"access.log", "-f", "--status=404", "--useragent=!bot"}, 2},
      {{"access.log", "-f"}, 5},
      // An address filter takes whole addresses only.
      {{"access.log", "-f", "--ip=10.0.0.5"}, 3},
      {{"access.log", "--ip=!10.0.0.5"}, 2},
      {{"access.log", "--method=GET,POST", "--url=.git,.php"}, 2},
      {{"access.log", "--annotated=true", "--annotation=!Scanner"}, 1},
      {{"access.log", "--annotated=false"}, 2},
      {{"access.log", "--timerange=!2025-08-31-08-00-00:2025-08-31-12-00-00"}, 1},
      {{"access.log", "--status=500"}, 0},
  };
  for (const Case& c : cases) {
    test::RunResult r = run_orvantil(dir_.path(), c.args);
    EXPECT_EQ(kBanner + kLoaded + report(c.passing) + kRelease, r.out) << c.args[1];
    EXPECT_EQ(0, r.status);
  }
}

// A bad value or filter costs a message, not the run: status stays 0. Record 2 is the one that
// passes; it has no annotation, so it would be lost if "yes" were taken as true.
TEST_F(FilterModeTest, RefusedItemsAreReportedAndTheRunGoesOn) {
  test::RunResult r =
      run_orvantil(dir_.path(), {"access.log", "--status=99,404", "--ip=10.0.0.50",
                                 "--annotated=yes", "--timerange=2025-08-31",
                                 "--timerange=2025-08-31:2025-09-01", "--colour=red", "--method"});
  // The messages come in argument order and before the loading text, which shows that arguments
  // are parsed before the file is opened.
  EXPECT_EQ(kBanner +
                "WARNING: Invalid status code: 99 (must be 100-599)\n"
                "WARNING: Ungültiger Wert für --annotated Filter: yes (nur 'true' unterstützt)\n"
                "ERROR: Missing ':' separator in timerange filter\n"
                "WARNING: Unvollständiger Zeitraum, ignoriere: 2025-08-31:2025-09-01\n"
                "WARNING: Unbekannter Filtertyp: colour\n"
                "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --method\n" +
                kLoaded + report(1) + kRelease,
            r.out);
  EXPECT_EQ(0, r.status);
}

TEST_F(FilterModeTest, VerboseShowsEachFilterGivenAfterTheSwitch) {
  // --url stands before -v, so it gets no DEBUG line, yet it still filters. Record 1 meets the
  // address, time and !true filters; its URL lacks .git, which is why the report says 0 and not 1.
  test::RunResult r = run_orvantil(
      dir_.path(), {"access.log", "--url=.git", "-v", "-f", "--ip=10.0.0.5",
                    "--timerange=2025-08-31-08-00-00:2025-08-31-12-00-00", "--annotated=!true"});
  EXPECT_EQ(kBanner +
                "DEBUG: IP-Adressfilter hinzugefügt: 10.0.0.5\n"
                "DEBUG: Zeitraum-Filter hinzugefügt (einschließen): 2025-08-31 08:00:00 bis "
                "2025-08-31 12:00:00\n"
                "DEBUG: Annotations-Flag-Filter hinzugefügt: !true\n"
                "DEBUG: Einzelne Datei erkannt: access.log\n" +
                kLoaded +
                "DEBUG: Prüfe 5 Einträge auf verdächtige Muster...\n"
                "DEBUG: Analyse abgeschlossen. 6 verdächtige Muster erkannt.\n"
                "DEBUG: Aktueller Speicherverbrauch: 9024000 Bytes für 1000 Einträge\n" +
                report(0) + kRelease,
            r.out);
  EXPECT_EQ(0, r.status);
}

TEST_F(FilterModeTest, SummaryShowsTheRealPatternCount) {
  // With neither a mode switch nor a filter argument the run ends in the summary. The 6 counts
  // rule hits, not records: they fall on three of the five lines.
  test::RunResult r = run_orvantil(dir_.path(), {"access.log"});
  EXPECT_EQ(kBanner + kLoaded +
                "\nZUSAMMENFASSUNG:\n"
                "Geladen: 5 Einträge aus access.log\n"
                "Verdächtige Muster automatisch erkannt: 6\n"
                "\nVerfügbare Modi:\n"
                "  -i    Interaktiver Modus für detaillierte Analyse\n"
                "  -e    CSV-Export für Timesketch\n"
                "  -f    Kommandozeilen-Filter anwenden\n"
                "  -h    Vollständige Hilfe anzeigen\n" +
                kRelease,
            r.out);
  EXPECT_EQ(0, r.status);
}

}  // namespace
}  // namespace orvantil
