// --skip-invalid end to end: stray lines of real and made-up logs passed
// over and reported per file, by the serial loader and by the parallel one
// with blocks small enough that the numbering crosses many of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::loaded_file_text;
using test::summary_text;
using test::TempDir;
using test::total_text;

const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

std::string skipped_text(const std::string& path, int count, const std::string& first) {
  return "WARNING: " + std::to_string(count) + " Zeilen der Datei '" + path +
         "' passen nicht zum Log-Format und wurden übersprungen (erste: Zeile " + first + ").\n";
}

std::string real_file(const std::string& name) {
  return test::source_path("tests/data/real/" + name);
}

// The loaders that must agree: serial, and parallel with blocks of a few
// lines (stored line by line at two threads, merged at four) and of one line.
const std::vector<std::vector<std::string>> kLoaders = {
    {"ORVANTIL_THREADS=1"},
    {"ORVANTIL_THREADS=2", "ORVANTIL_TEST_BLOCK_BYTES=300"},
    {"ORVANTIL_THREADS=4", "ORVANTIL_TEST_BLOCK_BYTES=300"},
    {"ORVANTIL_THREADS=4", "ORVANTIL_TEST_BLOCK_BYTES=1"},
};

void expect_run(const std::string& dir, const std::vector<std::string>& args, int status,
                const std::string& expected) {
  for (const auto& env : kLoaders) {
    SCOPED_TRACE(env.back());
    test::RunSetup setup;
    setup.env = env;
    auto r = test::run_orvantil_with(dir, args, setup);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(kBanner + expected, r.out);
  }
}

TEST(SkipInvalid, RealFilesLoadEveryOtherLine) {
  const std::string gz = real_file("access_log.gz");
  const std::string probing = real_file("crowdsec-http-technology-probing.log");
  const std::string mixed = real_file("crowdsec-nginx_http-logs.log");
  // Line 2 is a garbage line, 14 and 15 write "-" for the bytes.
  expect_run(".", {gz, "--skip-invalid"}, 0,
             "INFO: Dekomprimiere Datei: " + gz + "\n -> 14 Einträge aus dieser Datei geladen.\n" +
                 skipped_text(gz, 3, "2, 14, 15") + total_text(14) + summary_text(14, gz, 0) +
                 kRelease);
  // An empty last line is a line too.
  expect_run(".", {probing, "--skip-invalid"}, 0,
             loaded_file_text(probing, 5) + skipped_text(probing, 1, "6") + total_text(5) +
                 summary_text(5, probing, 4) + kRelease);
  // The format changes in line 4; a given format skips the other lines.
  expect_run(".", {mixed, "--skip-invalid"}, 0,
             loaded_file_text(mixed, 5) + skipped_text(mixed, 4, "4, 5, 6, 9") + total_text(5) +
                 summary_text(5, mixed, 3) + kRelease);
  expect_run(".",
             {mixed, "--skip-invalid",
              "--log-format=$host $remote_addr - $remote_user [$time_local] \"$request\" $status "
              "$body_bytes_sent \"$http_referer\" \"$http_user_agent\""},
             0,
             loaded_file_text(mixed, 3) + skipped_text(mixed, 6, "1, 2, 3, 7, 8") + total_text(3) +
                 summary_text(3, mixed, 1) + kRelease);
}

TEST(SkipInvalid, NamesTheFirstFiveOfEachFileByPhysicalLine) {
  TempDir dir;
  // Bad: 2 (empty), 3, 5, 6, 8, 9; a torn last line keeps its own warning.
  dir.write("access.log", kLine + "\n" + "garbage\n" + kLine + "x\n \n" + kLine + "-\n" +
                              "1.2.3.4 - - [31/Aug/2025:00:11:42 +0000] \"GET / HTTP/1.1\" - -\n" +
                              kLine + "torn");
  dir.write("other.log", "bad\n" + kLine);
  const std::string torn =
      "WARNING: Letzte Zeile der Datei 'access.log' ist unvollständig und wurde übersprungen.\n";
  expect_run(dir.path(), {"access.log", "--skip-invalid"}, 0,
             loaded_file_text("access.log", 4) + skipped_text("access.log", 6, "2, 3, 5, 6, 8") +
                 torn + total_text(4) + summary_text(4, "access.log", 4) + kRelease);
  // In a directory each file counts from its own first line.
  for (const auto& env : kLoaders) {
    SCOPED_TRACE(env.back());
    test::RunSetup setup;
    setup.env = env;
    auto r = test::run_orvantil_with(".", {dir.path(), "-f", "--skip-invalid"}, setup);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find(loaded_file_text(dir.file("other.log"), 1) +
                                            skipped_text(dir.file("other.log"), 1, "1")));
    EXPECT_NE(std::string::npos,
              r.out.find(loaded_file_text(dir.file("access.log"), 4) +
                         skipped_text(dir.file("access.log"), 6, "2, 3, 5, 6, 8")));
    EXPECT_NE(std::string::npos, r.out.find("Geladen: 5 Einträge\n"));
  }
  // Without the option the first bad line is fatal, as always.
  test::RunSetup one;
  one.env = {"ORVANTIL_THREADS=1"};
  auto fatal = test::run_orvantil_with(dir.path(), {"access.log"}, one);
  EXPECT_EQ(1, fatal.status);
  EXPECT_EQ(std::string::npos, fatal.out.find("übersprungen"));
}

TEST(SkipInvalid, FileWithoutBadLinesPrintsWhatItAlwaysPrinted) {
  TempDir dir;
  dir.write("access.log", kLine + kLine);
  const std::string expected = loaded_file_text("access.log", 2) + total_text(2) +
                               summary_text(2, "access.log", 2) + kRelease;
  expect_run(dir.path(), {"access.log", "--skip-invalid"}, 0, expected);
  expect_run(dir.path(), {"access.log"}, 0, expected);
}

}  // namespace
}  // namespace orvantil
