// What becomes of a line that does not parse, at one thread and at four:
// the store grows before it as before a good line, whether it is fatal,
// the torn last line or part of a gzip stream's damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kTimestampError;
using test::TempDir;

const std::string kLine =
    "192.0.2.1 - - [31/Aug/2025:08:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The two lines of the store's growth from its first capacity.
const std::string kGrowth =
    "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
    "DEBUG: Speicher erfolgreich erweitert auf 9926400 Bytes\n";
const std::string kReleaseAfterGrowth = "\nDEBUG: 9926400 Bytes Speicher werden freigegeben\n";

std::string summary_after(const std::string& name, int records) {
  return test::total_text(records) + "DEBUG: Prüfe " + std::to_string(records) +
         " Einträge auf verdächtige Muster...\n"
         "DEBUG: Analyse abgeschlossen. 0 verdächtige Muster erkannt.\n"
         "DEBUG: Aktueller Speicherverbrauch: 9926400 Bytes für 1100 Einträge\n" +
         test::summary_text(records, name, 0) + kReleaseAfterGrowth;
}

struct GrowthCase {
  const char* name;
  std::string file, bytes, expected;  // whole stdout after the banner
  int status;
};

std::vector<GrowthCase> growth_cases() {
  const std::string good = times(kLine, 1000);
  const std::string gz = test::gzip_of(good + "bad line\n");
  return {
      {"fatal", "fatal.log", good + "bad line\n" + kLine,
       "DEBUG: Einzelne Datei erkannt: fatal.log\nINFO: Lade Datei: fatal.log\n" + kGrowth +
           kTimestampError + "Logeintrag: bad line\n\n" +
           "DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n" +
           kReleaseAfterGrowth,
       1},
      {"torn_last_line", "torn.log", good + "bad line",
       "DEBUG: Einzelne Datei erkannt: torn.log\n" +
           test::loaded_file_text("torn.log", 1000)
               .insert(std::string("INFO: Lade Datei: torn.log\n").size(), kGrowth) +
           "WARNING: Letzte Zeile der Datei 'torn.log' ist unvollständig und wurde "
           "übersprungen.\n" +
           summary_after("torn.log", 1000),
       0},
      // The trailer is missing: the bad line lies within reach of the fault.
      {"gzip_damage", "cut.gz", gz.substr(0, gz.size() - 8),
       "DEBUG: Einzelne Datei erkannt: cut.gz\nINFO: Dekomprimiere Datei: cut.gz\n" + kGrowth +
           " -> 1000 Einträge aus dieser Datei geladen.\n"
           "WARNING: GZIP-Datei 'cut.gz' ist beschädigt oder unvollständig, nur der lesbare Teil "
           "wurde geladen.\n" +
           summary_after("cut.gz", 1000),
       0},
  };
}

TEST(BadLines, TheStoreGrowsBeforeABadLineAsBeforeAGoodOne) {
  for (const GrowthCase& c : growth_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.file, c.bytes);
    for (const char* blocks : {"", "4096"}) {
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads, blocks " + blocks);
        test::RunSetup setup;
        setup.env = {std::string("ORVANTIL_THREADS=") + threads};
        if (*blocks) setup.env.push_back(std::string("ORVANTIL_TEST_BLOCK_BYTES=") + blocks);
        const test::RunResult r = test::run_orvantil_with(dir.path(), {c.file, "-v"}, setup);
        EXPECT_EQ(kBanner + c.expected, r.out);
        EXPECT_EQ(c.status, r.status);
      }
    }
  }
}

}  // namespace
}  // namespace orvantil
