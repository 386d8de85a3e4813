// Faults the tool meets in the field: unreadable paths, binary junk, huge
// lines. Each run must end with the documented message and status, never a
// crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::run_orvantil;
using test::TempDir;

using test::kBanner;
using test::kFormatError;
using test::kRelease;
using test::kTimestampError;
// Yields one rule hit, which is where the pattern count of 1 in the directory scan comes from.
const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

std::string summary_of(int loaded, const std::string& path, int patterns) {
  return test::summary_text(loaded, path, patterns);
}

TEST(HostileInput, DirectoryThatCannotBeOpened) {
  TempDir dir;
  dir.write("logs/access.log", kLine);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  // Mode 0 is put on logs alone; the parent stays at 0755 so that the refusal comes from opening
  // logs and not from reaching it.
  ASSERT_EQ(0, chmod((dir.path() + "/logs").c_str(), 0));
  auto r = run_orvantil(dir.path(), {"logs"}, "", true);
  // Access is given back right after the run, since an ordinary user could not list or empty the
  // directory with mode 0.
  chmod((dir.path() + "/logs").c_str(), 0755);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "ERROR: Kann Verzeichnis 'logs' nicht öffnen!\n" +
                "  -> Grund: Keine Berechtigung (EACCES)\n" + summary_of(0, "logs", 0) + kRelease,
            r.out);
}

// One unreadable file must not end the scan: the other one is still loaded, but the exit status
// becomes 1.
TEST(HostileInput, FileThatCannotBeOpenedInAScan) {
  TempDir dir;
  dir.write("logs/other.log", kLine);
  dir.write("logs/access.log", kLine);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod((dir.path() + "/logs").c_str(), 0755));
  ASSERT_EQ(0, chmod((dir.path() + "/logs/access.log").c_str(), 0));
  // A directory is listed in no fixed order, so the expected text is assembled by name in the
  // order of this listing, including the entries that start with a dot.
  std::string expected = kBanner +
                         test::in_listing_order(dir.path() + "/logs", [](const std::string& name) {
                           if (name == "access.log")
                             return std::string(
                                 "ERROR: Kann Datei 'logs/access.log' nicht öffnen!\n"
                                 "  -> Grund: Keine Berechtigung (EACCES)\n");
                           if (name == "other.log")
                             return test::loaded_file_text("logs/other.log", 1);
                           return test::dot_entry_text(name);
                         });
  // The unreadable file counts among the 2 processed files, while just the 1 record of other.log
  // counts as loaded.
  expected +=
      "INFO: Insgesamt 2 .log Dateien verarbeitet.\n"
      "INFO: Erfolgreich 1 Einträge insgesamt geladen.\n" +
      summary_of(1, "logs", 1) + kRelease;
  auto r = run_orvantil(dir.path(), {"logs"}, "", true);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expected, r.out);
}

TEST(HostileInput, NulBytesAreShownWholeAndEscapedInTheError) {
  TempDir dir;
  // The count constructor is needed because a string literal converted to std::string would end at
  // its first NUL.
  dir.write("access.log", std::string(1000, '\0') + "\n");
  std::string shown;
  // Each NUL byte becomes the four characters \x00, so the error has to show 4000 characters
  // without cutting them. The run then goes straight to the release text, with no summary.
  for (int i = 0; i < 1000; ++i) shown += "\\x00";
  auto r = run_orvantil(dir.path(), {"access.log"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "INFO: Lade Datei: access.log\n" + kTimestampError + "Logeintrag: " + shown +
                "\n\n" + kRelease,
            r.out);
}

TEST(HostileInput, RandomBytesStopWithTheFormatError) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string junk(4096, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    TempDir dir;
    dir.write("access.log", junk);
    dir.write("junk.gz", junk);
    auto plain = run_orvantil(dir.path(), {"access.log"});
    EXPECT_EQ(1, plain.status);
    // Searches for the message instead of comparing the whole output, which may also depend on the
    // random bytes.
    EXPECT_NE(std::string::npos, plain.out.find(kFormatError));
    // Random bytes are no gzip stream: nothing is decoded, the damage is reported.
    auto gz = run_orvantil(dir.path(), {"junk.gz"});
    // The same bytes under a .gz name give status 0: damaged compression is a warning, whereas a
    // malformed plain log line stops the run with 1.
    EXPECT_EQ(0, gz.status);
    EXPECT_NE(std::string::npos, gz.out.find(" -> 0 Einträge aus dieser Datei geladen.\n"
                                             "WARNING: GZIP-Datei 'junk.gz' ist beschädigt"));
  }
}

TEST(HostileInput, OneFiftyMegabyteLineIsOneRecord) {
  TempDir dir;
  // 50u << 20 is 52,428,800 characters of URL, with the status and user agent after them.
  std::string line = "203.0.113.9 - - [31/Aug/2025:00:11:42 +0000] \"GET /?q=" +
                     std::string(50u << 20, 'A') + " HTTP/1.1\" 414 0 \"-\" \"curl/8.5.0\"\n";
  dir.write("access.log", line + kLine);
  // The curl agent behind the huge URL earns the Scanner label, so the 1 passing record shows that
  // the end of the line was parsed. The 2 loaded records show that reading resumed correctly at
  // the short line.
  auto r = run_orvantil(dir.path(), {"access.log", "-f", "--annotation=Scanner"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("Geladen: 2 Einträge\nGefiltert: 1 Einträge entsprechen"));
}

TEST(HostileInput, CrlfLineEndingsLoad) {
  TempDir dir;
  // Drops the final newline of kLine before adding \r\n, so the carriage return follows the last
  // quoted field.
  std::string crlf = kLine.substr(0, kLine.size() - 1) + "\r\n";
  dir.write("access.log", crlf + crlf);
  auto r = run_orvantil(dir.path(), {"access.log", "-f", "--useragent=Mozilla/5.0"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Gefiltert: 2 Einträge"));
}

}  // namespace
}  // namespace orvantil

namespace orvantil {
namespace {

// Long fields against long filter texts that almost match everywhere, and
// one record that holds them whole at its end: only that one passes. (That
// the search stays linear on such input is SearchInString's to show.)
TEST(HostileInput, LongNearMatchesPassOnlyWhereTheWholeTextOccurs) {
  test::TempDir dir;
  std::string log;
  for (int i = 0; i < 50; ++i) {
    // The closing b is given to record 49 alone; the other 49 offer long runs of a that match a
    // filter text up to its last character.
    const std::string tail = i == 49 ? "b" : "";
    log += "203.0.113.9 - - [31/Aug/2025:00:11:42 +0000] \"GET /" + std::to_string(i) +
           std::string(8100, 'a') + tail + " HTTP/1.1\" 200 0 \"-\" \"" + std::string(250, 'a') +
           tail + "\"\n";
  }
  dir.write("access.log", log);
  // Each filter holds 20 equal alternatives, so a record without the b is searched for all of
  // them. The URL argument comes to 6 + 20 * 4001 + 19 = 80,045 characters, which still fits the
  // 128 KiB Linux allows for one argument.
  std::string url = "--url=", agent = "--useragent=";
  for (int k = 0; k < 20; ++k) {
    url += (k ? "," : "") + std::string(4000, 'a') + "b";
    // Capital A against the lowercase agent in the log: record 49 can pass only if the comparison
    // ignores case.
    agent += (k ? "," : "") + std::string(200, 'A') + "b";
  }
  auto r = test::run_orvantil(dir.path(), {"access.log", "-f", url, agent});
  EXPECT_EQ(0, r.status);
  // Record 49 has its b at the end of a URL of 8104 characters, so a field cut short while loading
  // would give 0 here.
  EXPECT_NE(std::string::npos, r.out.find("Geladen: 50 Einträge\nGefiltert: 1 Einträge"));
}

}  // namespace
}  // namespace orvantil
