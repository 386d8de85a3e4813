// Faults around the tool rather than in its input: memory running out and
// standard output that cannot be written. The memory cases run the build
// without sanitizers under an address-space limit, as `ulimit -v` sets it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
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

// Any one allocation of a threaded run may fail: the run then ends as it
// would without the fault, or with the out-of-memory message (or the
// store's messages for a failed first allocation or growth) after a part
// of that run's output. It never
// hangs, aborts or prints anything else. Every allocation is tried in turn.
struct AllocationCase {
  const char* name;
  std::vector<std::string> args;
  const char* csv;  // the export's file, compared too
  int threads = 4;  // two store a file's lines one by one, four merge them
};

class AllocationFaultTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFaultTest, EachFailedAllocationEndsTheRunCleanly) {
  const AllocationCase& c = GetParam();
  TempDir dir;
  std::string log;
  for (int i = 0; i < 120; ++i) {
    log += "10.0.0." + std::to_string(i % 37) +
           " - - [01/Jan/2025:00:00:" + std::to_string(10 + i % 50) + " +0000] \"GET /page/" +
           std::to_string(i % 91) + (i % 7 ? "" : "/../../etc/passwd") + " HTTP/1.1\" " +
           (i % 5 ? "200" : "404") + " 512 \"-\" \"agent/" + std::to_string(i % 13) + "\"\n";
  }
  dir.write("access.log", log);
  dir.write("access.log.gz", test::gzip_of(log));
  const std::string third = log.substr(0, log.find('\n', log.size() / 3) + 1);
  dir.write("logs/access.log", third);
  dir.write("logs/access.log.1", third);
  dir.write("logs/access.log.2.gz", test::gzip_of(third));

  test::RunSetup setup;
  setup.unsanitized = true;
  setup.stdin_text = "faults\n";
  // Many blocks on several threads, so that the fault strikes the parallel paths.
  setup.env = {std::string("LD_PRELOAD=") + test::alloc_fault_shim(),
               "ORVANTIL_THREADS=" + std::to_string(c.threads), "ORVANTIL_TEST_BLOCK_BYTES=1024"};
  // The CSV without its parsing times, which follow the clock.
  auto read_csv = [&] {
    if (!c.csv) return std::string();
    static const std::regex parsed_at(",\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\",");
    return std::regex_replace(test::read_file(dir.file(c.csv)), parsed_at, ",T,");
  };

  test::RunSetup counting = setup;
  counting.env.push_back("ALLOC_COUNT=1");
  const auto clean = test::run_orvantil_with(dir.path(), c.args, counting);
  ASSERT_EQ(0, clean.status) << clean.out;
  const std::string clean_csv = read_csv();
  std::smatch count;
  ASSERT_TRUE(std::regex_search(clean.err, count, std::regex("allocations (\\d+)"))) << clean.err;
  const long allocations = std::stol(count[1]);
  ASSERT_GT(allocations, 100);

  const std::regex fault_end(
      "((ERROR: Nicht genügend Arbeitsspeicher, Abbruch\\.\n"
      "|ERROR: Speicher konnte nicht auf \\d+ Einträge erweitert werden, \\.\\.\n"
      "ERROR: Benötigter Speicher: \\d+ Bytes\n)"
      "\nDEBUG: \\d+ Bytes Speicher werden freigegeben\n"
      "|ERROR: Konnte \\d+ Einträge nicht allozieren, \\.\\.\nERROR: \\d+ Bytes\n)$");
  // Threads make the order of allocations vary from run to run; a little
  // past the clean run's count covers the ones a run may add.
  for (long at = 0; at < allocations + 64; ++at) {
    SCOPED_TRACE("failed allocation " + std::to_string(at));
    if (c.csv) std::remove(dir.file(c.csv).c_str());
    test::RunSetup faulty = setup;
    faulty.env.push_back("ALLOC_FAULT_AT=" + std::to_string(at));
    const auto r = test::run_orvantil_with(dir.path(), c.args, faulty);
    ASSERT_EQ(0, r.signal) << r.err;
    if (r.status == 0) {
      ASSERT_EQ(clean.out, r.out);
      ASSERT_EQ(clean_csv, read_csv());
      continue;
    }
    ASSERT_EQ(1, r.status) << r.out;
    std::smatch end;
    ASSERT_TRUE(std::regex_search(r.out, end, fault_end)) << r.out;
    const auto start = static_cast<std::size_t>(end.position(0));
    ASSERT_EQ(clean.out.substr(0, start), r.out.substr(0, start));
  }
}

const AllocationCase kAllocationCases[] = {
    {"plain_file", {"access.log"}, nullptr},
    {"gzip_file", {"access.log.gz"}, nullptr},
    {"directory", {"logs"}, nullptr},
    {"export", {"access.log", "-e"}, "faults.csv"},
    {"plain_file_at_two_threads", {"access.log"}, nullptr, 2},
    {"gzip_export_at_two_threads", {"access.log.gz", "-e"}, "faults.csv", 2},
};
INSTANTIATE_TEST_SUITE_P(Runs, AllocationFaultTest, ::testing::ValuesIn(kAllocationCases),
                         test::case_name);

// A directory of many distinct texts under a limit on address space: the
// threads' stacks and the few files in flight take some MiB more than one
// thread, but the stores of loaded files must not add up (they once held
// every file's texts twice until the whole scan ended). Wherever one thread
// finishes with that room to spare, four give the same output.
TEST(ResourceFaults, DirectoryUnderAMemoryLimitLoadsAsAtOneThread) {
  TempDir dir;
  for (int i = 0; i < 80; ++i) {
    std::string lines;
    for (int j = 0; j < 250; ++j) {
      lines += "10.1." + std::to_string(i) + "." + std::to_string(j) +
               " - - [31/Aug/2025:00:11:42 +0000] \"GET /" + std::to_string(i) + "/" +
               std::to_string(j) + "/" + std::string(1000, 'u') + " HTTP/1.1\" 200 1 \"-\" \"ua " +
               std::to_string(j) + "\"\n";
    }
    dir.write("logs/access.log." + std::to_string(i), lines);
  }
  const auto run = [&](int threads, unsigned long mib) {
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.address_space_mib = mib;
    setup.env = {"ORVANTIL_THREADS=" + std::to_string(threads)};
    return test::run_orvantil_with(dir.path(), {"logs"}, setup);
  };
  // The least room in which one thread finishes, to the MiB.
  unsigned long fails = 8, finishes = 512;
  ASSERT_EQ(0, run(1, finishes).status);
  while (finishes - fails > 1) {
    const unsigned long mid = (fails + finishes) / 2;
    (run(1, mid).status == 0 ? finishes : fails) = mid;
  }
  for (const unsigned long spare : {8, 16, 64}) {
    SCOPED_TRACE(finishes + spare);
    const auto serial = run(1, finishes + spare);
    ASSERT_EQ(0, serial.status);
    ASSERT_NE(std::string::npos, serial.out.find("Erfolgreich 20000 Einträge")) << serial.out;
    const auto parallel = run(4, finishes + spare);
    EXPECT_EQ(0, parallel.status);
    EXPECT_EQ(serial.out, parallel.out);
  }
}

// The summary and the filter report, with its export too, let each record
// go once it is annotated, counted and written: 1.5 million records (48 MB of them, and
// the store's room ahead) load in less address space than they take, at one,
// two and four threads, and print and write what they do without a limit.
// The console keeps every record and still needs the room.
TEST(ResourceFaults, CountingModesLoadMoreRecordsThanFitTheLimit) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 9999; ++i) lines += kLine;
  lines += "10.9.9.9 - - [31/Aug/2025:00:11:43 +0000] \"GET /rare HTTP/1.1\" 200 1 \"-\" \"ua\"\n";
  const std::string member = test::gzip_of(lines);
  std::string gz;
  for (int i = 0; i < 150; ++i) gz += member;
  dir.write("records.log.gz", gz);
  const auto run = [&](const std::vector<std::string>& args, int threads, unsigned long mib) {
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.address_space_mib = mib;
    setup.stdin_text = "q\n";
    setup.env = {"ORVANTIL_THREADS=" + std::to_string(threads)};
    return test::run_orvantil_with(dir.path(), args, setup);
  };
  constexpr unsigned long kLimit = 48;
  const std::vector<std::string> modes[] = {
      {"records.log.gz", "-v"},
      {"records.log.gz", "-f", "--status=400", "--url=.git"},
      {"records.log.gz", "-f", "--url=/rare", "--export=rare"},
      {"records.log.gz", "-f", "--url=/rare", "--export=rare", "--jsonl"},
  };
  // The written file, its parse times (which follow the clock) left out.
  const auto written = [&] {
    std::string text;
    for (const char* name : {"rare.csv", "rare.jsonl"}) {
      if (!std::filesystem::exists(dir.file(name))) continue;
      text += test::read_file(dir.file(name));
      std::filesystem::remove(dir.file(name));
    }
    static const std::regex parsed_at("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    return std::regex_replace(text, parsed_at, "T");
  };
  for (const auto& args : modes) {
    SCOPED_TRACE(args.back());
    const auto unlimited = run(args, 1, 0);
    const std::string unlimited_file = written();
    ASSERT_EQ(0, unlimited.status);
    ASSERT_NE(std::string::npos, unlimited.out.find("Erfolgreich 1500000 Einträge"))
        << unlimited.out;
    for (const int threads : {1, 2, 4}) {
      SCOPED_TRACE(threads);
      const auto limited = run(args, threads, kLimit);
      EXPECT_EQ(0, limited.status);
      EXPECT_EQ(unlimited.out, limited.out);
      EXPECT_EQ(unlimited_file, written());
    }
  }
  const auto console = run({"records.log.gz", "-i"}, 1, kLimit);
  EXPECT_EQ(1, console.status);
  EXPECT_NE(std::string::npos, console.out.find("ERROR: Speicher konnte nicht auf")) << console.out;
}

// A low limit on open files is the machine's, not the evidence's: every
// file that one thread loads loads at four, with the same output. Beside
// the limit, the load may count on more descriptors than the system gives
// (ORVANTIL_TEST_DESCRIPTORS), so that opens are refused and tried again.
TEST(ResourceFaults, DescriptorLimitCostsNoFile) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 60; ++i) {
    std::string lines;
    for (int j = 0; j < 20; ++j) {
      lines += "10.0." + std::to_string(i) + "." + std::to_string(j) +
               " - - [31/Aug/2025:00:11:42 +0000] \"GET /" + std::to_string(i) +
               " HTTP/1.1\" 200 1 \"-\" \"ua\"\n";
    }
    dir.write("logs/access.log." + std::to_string(i), lines);
    if (i % 20 == 0) dir.write("logs/old.log." + std::to_string(i) + ".gz", test::gzip_of(lines));
    if (i < 40) {
      for (int k = 0; k < 10; ++k) big += lines;
    }
  }
  // More than a thread's share: loaded in blocks, opened at its turn.
  dir.write("logs/access.log", big);
  const std::string files = "INFO: Insgesamt 64 .log Dateien verarbeitet.\n";
  const std::string total = "INFO: Erfolgreich 9260 Einträge insgesamt geladen.\n";
  for (const unsigned long limit : {4, 5, 9}) {
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.open_files = limit;
    setup.env = {"ORVANTIL_THREADS=1"};
    const auto serial = test::run_orvantil_with(dir.path(), {"logs", "-v"}, setup);
    SCOPED_TRACE(limit);
    ASSERT_EQ(0, serial.status);
    ASSERT_NE(std::string::npos, serial.out.find(files + total)) << serial.out;
    for (const char* claimed : {"", "64"}) {
      SCOPED_TRACE(claimed);
      setup.env = {"ORVANTIL_THREADS=4", "ORVANTIL_TEST_BLOCK_BYTES=4096"};
      if (*claimed) setup.env.push_back(std::string("ORVANTIL_TEST_DESCRIPTORS=") + claimed);
      const auto parallel = test::run_orvantil_with(dir.path(), {"logs", "-v"}, setup);
      EXPECT_EQ(0, parallel.status);
      EXPECT_EQ(serial.out, parallel.out);
    }
  }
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
