// End-to-end runs of the binary: whole stdout and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::run_orvantil;
using test::TempDir;

// One rule hit per copy: "Git Access".
const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

using test::kBanner;
using test::kRelease;

// The two numbers are the records loaded and the rule hits. Since kLine hits one rule per copy, a
// file made only of such copies expects the same number for both, and a path that loads nothing
// expects 0 and 0.
std::string summary(int loaded, const std::string& path, int patterns) {
  return test::summary_text(loaded, path, patterns);
}
std::string loaded_file(const std::string& path, int n) { return test::loaded_file_text(path, n); }
std::string total(int n) { return test::total_text(n); }

// Each copy ends in its own newline, so the last record is a complete line and two results can be
// joined without running together. For n = 0 the text is empty.
std::string lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += kLine;
  return text;
}

// The full order of a successful run, which the other whole-output tests build on: banner, the
// file's own lines, the total over all files, the summary, the release line.
TEST(RunModes, SummaryOfOneFile) {
  TempDir dir;
  dir.write("access.log", lines(3));
  auto r = run_orvantil(dir.path(), {"access.log"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      kBanner + loaded_file("access.log", 3) + total(3) + summary(3, "access.log", 3) + kRelease,
      r.out);
}

TEST(RunModes, HelpWithoutArgumentsAndWithH) {
  TempDir dir;
  const std::string help = test::read_file(test::source_path("tests/golden/help.out"));
  // The two ways to the help differ around the same golden text: no arguments gives status 1 and
  // the bare help, while -h gives status 0 and sets it between banner and release line.
  auto bare = run_orvantil(dir.path(), {});
  EXPECT_EQ(1, bare.status);
  EXPECT_EQ(help, bare.out);

  // -h wins over everything, conflicting modes included.
  auto h = run_orvantil(dir.path(), {"access.log", "-h", "-i", "-e"});
  EXPECT_EQ(0, h.status);
  EXPECT_EQ(kBanner + help + kRelease, h.out);
}

// The version line names the build's optional parts; --version is matched
// whole before any filter, and -h still wins.
TEST(RunModes, VersionLineBeforeAnyFilter) {
#ifdef ORVANTIL_WITH_ISAL
  // The expected text is chosen when the test is compiled, so the test and the binary must be
  // built with the same definitions of these macros and of ORVANTIL_VERSION, or the comparison
  // fails.
  const std::string gzip = "gzip ISA-L";
#else
  const std::string gzip = "gzip zlib (ohne ISA-L)";
#endif
#ifdef ORVANTIL_HAVE_LIBEDIT
  const std::string editing = "Zeilenbearbeitung libedit";
#else
  const std::string editing = "ohne Zeilenbearbeitung (libedit fehlt)";
#endif
  const std::string line = "orvantil " ORVANTIL_VERSION ": " + gzip + ", " + editing + "\n";
  TempDir dir;
  dir.write("access.log", lines(1));
  const std::vector<std::vector<std::string>> asking = {
      {"--version"}, {"access.log", "-f", "--status=404", "--version"}, {"-i", "--version"}};
  // The version line is the whole output, with neither banner nor release line. That also shows
  // that access.log, which exists here, is not loaded and that -i opens no console.
  for (const auto& args : asking) {
    auto r = run_orvantil(dir.path(), args);
    EXPECT_EQ(0, r.status) << args.back();
    EXPECT_EQ(line, r.out);
  }
  const std::string help = test::read_file(test::source_path("tests/golden/help.out"));
  // Beside -h it is no filter either, also where -f takes what follows.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "-h"}, {"-f", "--version", "-h"}}) {
    auto h = run_orvantil(dir.path(), args);
    EXPECT_EQ(0, h.status);
    EXPECT_EQ(kBanner + help + kRelease, h.out);
  }
  // Not the whole argument: a filter as before, which --versions is not.
  auto longer = run_orvantil(dir.path(), {"access.log", "--versions"});
  EXPECT_EQ(std::string::npos, longer.out.find(line));
}

TEST(RunModes, OnlyOneModeAtATime) {
  TempDir dir;
  const std::string conflict =
      "ERROR: Nur ein Hauptmodus kann gleichzeitig verwendet werden (-i, -e, oder -f).\n"
      "Verwenden Sie orvantil -h für Details.\n";
  // The second case has no -f: a filter such as --status=404 is enough to conflict with -e.
  // Failures are labelled with args[2], so a case added here needs at least three arguments.
  for (auto args : std::vector<std::vector<std::string>>{
           {"access.log", "-i", "-e"},
           {"access.log", "-e", "out", "--status=404"},
       }) {
    auto r = run_orvantil(dir.path(), args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kBanner + conflict + kRelease, r.out) << args[2];
  }
  // Debug lines appear only for arguments after -v.
  auto verbose = run_orvantil(dir.path(), {"-v", "-i", "/srv/logs", "-e"});
  EXPECT_EQ(kBanner + "DEBUG: Path set via -i flag: /srv/logs\n" + conflict + kRelease,
            verbose.out);
  auto late = run_orvantil(dir.path(), {"-i", "/srv/logs", "-v", "-e"});
  EXPECT_EQ(kBanner + conflict + kRelease, late.out);
  // The program's name as started is a file name like any other.
  test::RunSetup renamed;
  // The hex escape in the literal ends at the bracket, which is no hex digit, so the name holds
  // one ESC byte followed by [2J. The hint must print that byte as the four visible characters
  // \x1B, so that a terminal does not act on the sequence.
  renamed.argv0 = "orv\x1b[2J";
  // This function has no using declaration above. The call compiles because the RunSetup argument
  // brings its namespace into the lookup.
  auto odd = run_orvantil_with(dir.path(), {"-i", "-e"}, renamed);
  EXPECT_EQ(kBanner +
                "ERROR: Nur ein Hauptmodus kann gleichzeitig verwendet werden (-i, -e, oder -f).\n"
                "Verwenden Sie orv\\x1B[2J -h für Details.\n" +
                kRelease,
            odd.out);
}

TEST(RunModes, PathFromInputArgumentAndIgnoredArguments) {
  TempDir dir;
  dir.write("other.log", lines(2));
  // access.log is not written in this directory, so a run that still used the positional path
  // would fail to open it. The unknown -x and the extra foo leave no trace in the output.
  auto r = run_orvantil(dir.path(), {"access.log", "--input=other.log", "-x", "foo"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      kBanner + loaded_file("other.log", 2) + total(2) + summary(2, "other.log", 2) + kRelease,
      r.out);
}

TEST(RunModes, MissingPathLoadsNothing) {
  TempDir dir;
  auto r = run_orvantil(dir.path(), {"missing.log"});
  EXPECT_EQ(1, r.status);
  // A path that cannot be opened does not stop the run at once: the total and the summary still
  // follow with zeros, and only the status tells of the failure. With -i, below, an error takes
  // the summary's place.
  EXPECT_EQ(kBanner + "ERROR: Kann Datei 'missing.log' nicht öffnen!\n" +
                "  -> Grund: Datei nicht gefunden (ENOENT)\n" + total(0) +
                summary(0, "missing.log", 0) + kRelease,
            r.out);

  auto i = run_orvantil(dir.path(), {"missing.log", "-i"});
  EXPECT_EQ(1, i.status);
  EXPECT_EQ(kBanner + "ERROR: Kann Datei 'missing.log' nicht öffnen!\n" +
                "  -> Grund: Datei nicht gefunden (ENOENT)\n" + total(0) +
                "ERROR: Keine gültigen Log-Einträge gefunden. Überprüfen Sie den Pfad und die "
                "Dateiformate.\n" +
                kRelease,
            i.out);
}

TEST(RunModes, MalformedLineEndsTheRun) {
  TempDir dir;
  // The bad line writes - for the byte count and stands between two good ones. The first good
  // record earns no count, total or summary, because the fatal error comes before any of them is
  // printed; the release line still ends the output.
  dir.write(
      "access.log",
      kLine +
          "192.168.1.1 - - [08/Jun/2020:10:00:00 +0000] \"GET / HTTP/1.1\" 200 - \"-\" \"ua\"\n" +
          kLine);
  auto r = run_orvantil(dir.path(), {"access.log"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      kBanner +
          "INFO: Lade Datei: access.log\n"
          "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n"
          "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\n"
          "Logeintrag: 192.168.1.1 - - [08/Jun/2020:10:00:00 +0000] \"GET / HTTP/1.1\" 200 - \"-\" \"ua\"\n\n" +
          kRelease,
      r.out);
}

TEST(RunModes, LongLineIsOneRecord) {
  TempDir dir;
  std::string payload(20000, 'A');
  // The count of 2 proves both halves: the 20000-byte query was not split into several records,
  // and the kLine after it was still read from its true start.
  dir.write("access.log", "1.2.3.4 - - [01/Jan/2025:00:00:00 +0000] \"GET /?q=" + payload +
                              " HTTP/1.1\" 414 0 \"-\" \"ua\" \"-\"\n" + kLine);
  auto r = run_orvantil(dir.path(), {"access.log"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find(loaded_file("access.log", 2) + total(2)));
}

TEST(RunModes, GzipFilesGivenSingly) {
  TempDir dir;
  // Two complete gzip members back to back, with 2 and 3 lines. The expected 5 is reached only if
  // reading goes on after the first member's end.
  dir.write("multi.gz", test::gzip_of(lines(2)) + test::gzip_of(lines(3)));
  // Stored, not compressed: the cut after 200 lines and half of the next
  // leaves exactly 200 whole lines, whatever the deflate implementation.
  const std::string gz = test::stored_gzip_of(lines(400));
  dir.write("cut.log.gz", gz.substr(0, test::kStoredGzipHead + 200 * kLine.size() + 50));
  auto multi = run_orvantil(dir.path(), {"multi.gz"});
  EXPECT_EQ(0, multi.status);
  EXPECT_EQ(kBanner +
                "INFO: Dekomprimiere Datei: multi.gz\n -> 5 Einträge aus dieser Datei geladen.\n" +
                total(5) + summary(5, "multi.gz", 5) + kRelease,
            multi.out);

  auto cut = run_orvantil(dir.path(), {"cut.log.gz"});
  // Damage to the archive is a warning, not a failure: the status stays 0, and the warning stands
  // between the file's count and the total.
  EXPECT_EQ(0, cut.status);
  EXPECT_EQ(
      kBanner +
          "INFO: Dekomprimiere Datei: cut.log.gz\n"
          " -> 200 Einträge aus dieser Datei geladen.\n"
          "WARNING: GZIP-Datei 'cut.log.gz' ist beschädigt oder unvollständig, nur der lesbare "
          "Teil wurde geladen.\n" +
          total(200) + summary(200, "cut.log.gz", 200) + kRelease,
      cut.out);
}

TEST(RunModes, DirectoryScanFollowsTheListing) {
  TempDir dir;
  dir.write("logs/access.log", lines(2));
  dir.write("logs/access.log.1.gz", test::gzip_of(lines(3)));
  dir.write("logs/error.log", "not an access log\n");
  dir.write("logs/notes.txt", "ignored\n");

  // The listing order is the file system's; build the expectation from it.
  std::string expected =
      kBanner + test::in_listing_order(dir.path() + "/logs", [](const std::string& name) {
        // The file is passed over by its name. Its content would otherwise end the run as a
        // malformed line does.
        if (name == "error.log") {
          return std::string(
              "WARNING: Überspringe Datei error.log, vermutlich Errorlog\n"
              "INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
        }
        if (name == "access.log") return loaded_file("logs/access.log", 2);
        if (name == "access.log.1.gz") {
          return std::string(
              "INFO: Dekomprimiere Datei: logs/access.log.1.gz\n -> 3 Einträge aus dieser Datei "
              "geladen.\n");
        }
        // Names other than the three above end up here, notes.txt among them.
        return test::dot_entry_text(name);
      });
  // Only the two loaded files count as processed, not error.log, and their 2 + 3 records make the
  // total of 5.
  expected += "INFO: Insgesamt 2 .log Dateien verarbeitet.\n" + total(5) + summary(5, "logs", 5) +
              kRelease;
  auto r = run_orvantil(dir.path(), {"logs"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, r.out);

  dir.write("empty/notes.txt", "x\n");
  // The trailing slash must come back unchanged in the debug line. Here -v follows the path and
  // still shows the scan's debug lines, since the scan starts after the arguments are read.
  auto none = run_orvantil(dir.path(), {"empty/", "-v"});
  EXPECT_NE(
      std::string::npos,
      none.out.find("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n"
                    "    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n"));
  EXPECT_NE(
      std::string::npos,
      none.out.find("DEBUG: Verzeichnis erkannt: empty/\nDEBUG: Suche nach .log Dateien...\n"));
}

TEST(RunModes, SampleLogsLoadCleanly) {
  // This reads the sample logs of the source tree, so changing them means changing the 3 files and
  // 477 records below. Only fragments are searched for, which keeps the test independent of the
  // listing order.
  auto r = run_orvantil(test::source_path("examples"), {"logs"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("INFO: Insgesamt 3 .log Dateien verarbeitet.\n"));
  EXPECT_NE(std::string::npos, r.out.find(total(477)));
  EXPECT_EQ(std::string::npos, r.out.find("WARNING: GZIP"));
}

}  // namespace
}  // namespace orvantil
