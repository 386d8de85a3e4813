// Faults around the tool rather than in its input: memory running out and
// standard output that cannot be written. The memory cases run the build
// without sanitizers under an address-space limit, as `ulimit -v` sets it.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::TempDir;

const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";
const std::string kOutOfMemory = "ERROR: Nicht genügend Arbeitsspeicher, Abbruch.\n";

test::RunResult run_limited(const std::string& dir, const std::vector<std::string>& args,
                            unsigned long mib) {
  test::RunSetup setup;
  setup.unsanitized = true;
  setup.address_space_mib = mib;
  // The serial load: under this limit a threaded load was seen to hang once
  // in fifteen runs on a busy machine instead of reporting; that fault is
  // open and must not make this test flaky meanwhile.
  setup.env = {"ORVANTIL_THREADS=1"};
  return test::run_orvantil_with(dir, args, setup);
}

TEST(ResourceFaults, MemoryExhaustionEndsWithAMessage) {
  TempDir dir;
  // 64 MiB of zero bytes, one endless line, from concatenated members.
  std::string zeros_gz;
  const std::string one_mib = test::gzip_of(std::string(1 << 20, '\0'));
  for (int i = 0; i < 64; ++i) zeros_gz += one_mib;
  dir.write("zeros.gz", zeros_gz);
  // Each line another long URL: the text pool grows past the limit.
  std::string urls;
  for (int i = 0; i < 4000; ++i) {
    urls += "10.0.0.1 - - [01/Jan/2025:00:00:00 +0000] \"GET /" + std::to_string(i) +
            std::string(8000, 'u') + " HTTP/1.1\" 200 1 \"-\" \"ua\"\n";
  }
  dir.write("urls.log", urls);
  struct Case {
    std::string path;
    std::string loading;
    bool store_grew;  // how far it grew depends on the machine's libraries
  } cases[] = {
      {"/dev/zero", "INFO: Lade Datei: /dev/zero\n", false},
      {"zeros.gz", "INFO: Dekomprimiere Datei: zeros.gz\n", false},
      {"urls.log", "INFO: Lade Datei: urls.log\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run_limited(dir.path(), {c.path}, 24);
    EXPECT_EQ(1, r.status);
    const std::string before = kBanner + c.loading + kOutOfMemory;
    if (c.store_grew) {
      const std::regex release(before + R"(\nDEBUG: \d+ Bytes Speicher werden freigegeben\n)");
      EXPECT_TRUE(std::regex_match(r.out, release)) << r.out;
    } else {
      EXPECT_EQ(before + kRelease, r.out);
    }
  }
}

TEST(ResourceFaults, LineCostsLittleMoreThanItsLength) {
  TempDir dir;
  constexpr std::size_t kLength = std::size_t{48} << 20;
  dir.write("long.log", "1.2.3.4 - - [01/Jan/2025:00:00:00 +0000] \"GET /" +
                            std::string(kLength, 'a') + " HTTP/1.1\" 200 1 \"-\" \"ua\"\n");
  // Room for the line twice over would not be enough for two copies of it
  // and the binary.
  auto r = run_limited(dir.path(), {"long.log"}, 2 * (kLength >> 20));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kBanner + test::loaded_file_text("long.log", 1) + test::total_text(1) +
                test::summary_text(1, "long.log", 1) + kRelease,
            r.out);
}

TEST(ResourceFaults, StandardOutputThatCannotBeWrittenFails) {
  TempDir dir;
  dir.write("access.log", kLine);
  dir.write("bad.log", "garbage\n");
  const std::vector<std::string> runs[] = {
      {"access.log"},
      {"access.log", "-f", "--status=400"},
      {"access.log", "-i"},  // the console's quit letter ends the run
      {"bad.log"},           // a fatal end is checked too
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    test::RunSetup setup;
    setup.stdin_text = "q\n";
    setup.stdout_path = "/dev/full";
    auto r = test::run_orvantil_with(dir.path(), args, setup);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("orvantil: Fehler beim Schreiben der Standardausgabe\n", r.err);
  }
}

TEST(ResourceFaults, ClosedPipeEndsQuietlyBySigpipe) {
  TempDir dir;
  dir.write("access.log", kLine);
  test::RunSetup setup;
  setup.broken_pipe = true;
  auto r = test::run_orvantil_with(dir.path(), {"access.log"}, setup);
  EXPECT_EQ(SIGPIPE, r.signal);
  EXPECT_EQ("", r.err);
}

}  // namespace
}  // namespace orvantil
