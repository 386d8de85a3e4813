// What becomes of a line that does not parse, at one thread and at four:
// the store grows before it as before a good line, whether it is fatal,
// the torn last line or part of a gzip stream's damage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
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

// A pipe whose writer sends a bad line and then waits, as a slow producer
// or a remote `cat` does: the error must come while the writer is still
// open. The writer closes only once the message is out; a loader that
// waits for more input would wait for ever (the poll's bound only turns
// that into a failure).
TEST(BadLines, AFatalLineFromAPipeIsReportedWhileTheWriterWaits) {
  const std::string lines = times(kLine, 3) + "bad line\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    TempDir dir;
    const std::string input = dir.file("access.log"), output = dir.file("stdout");
    ASSERT_EQ(0, mkfifo(input.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(output.c_str(), 0600));
    std::string out;
    bool reported_while_open = false;
    std::thread producer([&] {
      const int from = open(output.c_str(), O_RDONLY | O_CLOEXEC);
      const int to = open(input.c_str(), O_WRONLY | O_CLOEXEC);
      if (from < 0 || to < 0) std::abort();
      if (write(to, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) std::abort();
      char buffer[4096];
      pollfd p{from, POLLIN, 0};
      while (out.find("Logeintrag: bad line\n") == std::string::npos && poll(&p, 1, 60000) > 0) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
      }
      reported_while_open = out.find("Logeintrag: bad line\n") != std::string::npos;
      close(to);
      for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
      }
      close(from);
    });
    test::RunSetup setup;
    setup.env = {std::string("ORVANTIL_THREADS=") + threads};
    setup.stdout_path = output;
    const test::RunResult r = test::run_orvantil_with(dir.path(), {"access.log"}, setup);
    producer.join();
    EXPECT_TRUE(reported_while_open);
    EXPECT_EQ(kBanner + "INFO: Lade Datei: access.log\n" + kTimestampError +
                  "Logeintrag: bad line\n\n" + test::kRelease,
              out);
    EXPECT_EQ(1, r.status);
  }
}

}  // namespace
}  // namespace orvantil
