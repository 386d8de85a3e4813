// Faults around the tool rather than in its input: memory running short and
// standard output that cannot be written. The memory cases run the build
// without sanitizers under an address-space limit, as `ulimit -v` sets it.
#include <gtest/gtest.h>

#include <csignal>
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

test::RunResult run_limited(const std::string& dir, const std::vector<std::string>& args,
                            unsigned long mib) {
  test::RunSetup setup;
  setup.unsanitized = true;
  setup.address_space_mib = mib;
  return test::run_orvantil_with(dir, args, setup);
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
    setup.capture_stderr = true;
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
  setup.capture_stderr = true;
  auto r = test::run_orvantil_with(dir.path(), {"access.log"}, setup);
  EXPECT_EQ(SIGPIPE, r.signal);
  EXPECT_EQ("", r.err);
}

}  // namespace
}  // namespace orvantil
