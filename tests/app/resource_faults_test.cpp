// Faults around the tool rather than in its input: standard output that
// cannot be written.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvantil {
namespace {

using test::TempDir;

const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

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
