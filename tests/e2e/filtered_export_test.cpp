// -f with --export=NAME end to end: the filter report as before, then the
// records that pass the filters written as NAME.csv in load order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_log.h"
#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::exported_text;
using test::kBanner;
using test::kConsoleLog;
using test::kRelease;
using test::loaded_file_text;
using test::read_file;
using test::run_orvantil;
using test::scrubbed_csv;
using test::TempDir;
using test::total_text;

// Unlike a fixed text, this takes the loaded and pattern counts too, since the failure cases also
// need a report with zeros.
std::string report(int loaded, int passing, int patterns) {
  return "\nFILTER-ERGEBNISSE:\nGeladen: " + std::to_string(loaded) +
         " Einträge\nGefiltert: " + std::to_string(passing) +
         " Einträge entsprechen den Kriterien\nVerdächtige Muster: " + std::to_string(patterns) +
         " automatisch erkannt\n\n" +
         (passing > 0 ? "Verwenden Sie -e für CSV-Export oder -i für interaktive Analyse.\n" : "");
}

// The header and the rows of a full export that keep(row) accepts.
template <class Keep>
std::string rows_of(const std::string& csv, Keep keep) {
  // Works on physical lines, so a quoted field containing a line break would be split and judged
  // in pieces.
  std::istringstream in(csv);
  std::string line, out;
  std::getline(in, line);
  // The header bypasses keep, so a filter that matches nothing still expects a file with the
  // header line.
  out = line + "\n";
  while (std::getline(in, line)) {
    if (keep(line)) out += line + "\n";
  }
  return out;
}

// The full export serves as the reference: its rows, picked by a text test and left in their
// order, must equal the filtered export. A wrong selection and a changed order therefore both
// fail.
TEST(FilteredExport, WritesTheRecordsThatPassInLoadOrder) {
  TempDir dir;
  dir.write("access.log", kConsoleLog);
  // An assertion that stops the test, because the comparisons below are built from all.csv.
  ASSERT_EQ(0, run_orvantil(dir.path(), {"access.log", "-e", "all"}).status);
  const std::string all = scrubbed_csv(read_file(dir.file("all.csv")));
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    int passing;
    // A plain function pointer, which a lambda converts to only while it captures nothing.
    bool (*keep)(const std::string& row);
  };
  const Case cases[] = {
      {"labelled",
       {"--annotated=true"},
       3,
       [](const std::string& row) { return row.find(",\"[]\"") == std::string::npos; }},
      {"two filters",
       {"--status=200,404", "--ip=10.0.0.2,192.168.1.50"},
       2,
       [](const std::string& row) {
         return row.find("\"10.0.0.2\"") != std::string::npos
                    ? row.find(",404,") != std::string::npos
                    : row.find("192.168.1.50") != std::string::npos;
       }},
      {"none passes", {"--status=418"}, 0, [](const std::string&) { return false; }},
  };
  // The runs write the same verdaechtig.csv with 3, 2 and then 0 records, so the export has to
  // replace the file; rows left from an earlier run would break the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"access.log", "-f"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    args.push_back("--export=verdaechtig");
    auto r = run_orvantil(dir.path(), args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kBanner + loaded_file_text("access.log", 6) + total_text(6) +
                  report(6, c.passing, 6) + exported_text("verdaechtig.csv", c.passing) + kRelease,
              r.out);
    EXPECT_EQ(rows_of(all, c.keep), scrubbed_csv(read_file(dir.file("verdaechtig.csv"))));
  }
  // After the filters, outside -f, and with a name of 100 characters, cut to 89.
  const std::string long_name(100, 'n');
  // No -f here: --status=405 is what turns filter mode on and makes --export valid.
  auto r = run_orvantil(dir.path(), {"access.log", "--status=405", "--export=" + long_name});
  EXPECT_EQ(0, r.status);
  // The cut applies to the name before the extension is added, so the file name has 89 + 4 = 93
  // characters.
  EXPECT_EQ(
      rows_of(all, [](const std::string& row) { return row.find(",405,") != std::string::npos; }),
      scrubbed_csv(read_file(dir.file(long_name.substr(0, 89) + ".csv"))));
}

TEST(FilteredExport, FailsAsTheExportFails) {
  TempDir dir;
  dir.write("access.log", kConsoleLog);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // Shared by three cases below. No loading text goes with it, so the wrong combination is refused
  // before the input is read.
  const std::string mode_error =
      "ERROR: --export=NAME gilt nur im Filtermodus (-f oder ein Filterargument).\n";
  // When the target cannot be created, the load and the report with 6 passing records have already
  // been printed. When the input cannot be opened, a report of zeros follows, but no line about
  // writing a file.
  const Case cases[] = {
      {"a directory that is not there",
       {"access.log", "-f", "--export=none/x"},
       loaded_file_text("access.log", 6) + total_text(6) + report(6, 6, 6) +
           "\nINFO: Schreibe Datei none/x.csv...\nERROR: Kann Datei 'none/x.csv' nicht erstellen!\n"},
      {"an input that cannot be opened",
       {"absent.log", "-f", "--export=x"},
       "ERROR: Kann Datei 'absent.log' nicht öffnen!\n  -> Grund: Datei nicht gefunden (ENOENT)\n" +
           total_text(0) + report(0, 0, 0)},
      {"without filter mode", {"access.log", "--export=x"}, mode_error},
      {"with -e", {"access.log", "-e", "y", "--export=x"}, mode_error},
      {"with -i", {"access.log", "-i", "--export=x"}, mode_error},
      {"without a name",
       {"access.log", "-f", "--export="},
       "ERROR: --export= ohne Namen, erwartet wird --export=NAME.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_orvantil(dir.path(), c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kBanner + c.expected + kRelease, r.out);
  }
  // Four of the runs above name x as the target; a failed run must not leave even an empty x.csv
  // behind.
  EXPECT_FALSE(std::ifstream(dir.file("x.csv")).good());
}

}  // namespace
}  // namespace orvantil
