// A run at one thread (the serial paths) and at four gives the same bytes:
// standard output, exit status and the CSV, over the sample logs, generated
// logs of several shapes, damaged gzip files, fatal lines and mixed
// directories; the modes that let their records go as they load give them
// too when they do so in many small runs. The four-thread runs cut their input into tiny blocks
// (ORVANTIL_TEST_BLOCK_BYTES) and the console's walks into pieces of 64
// records (ORVANTIL_TEST_WALK_RECORDS), so that every fixture spans many of
// them and the parallel paths really run. Each case also checks the one-thread run
// shows what the fixture is for, so that no comparison passes for want of
// anything to compare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvantil {
namespace {

using test::TempDir;

// One that the annotation labels, one that it leaves alone.
const std::string kLine =
    "203.0.113.9 - - [02/Sep/2025:10:20:30 +0200] \"GET /wp-login.php HTTP/1.1\" 404 162 \"-\" "
    "\"curl/8.5.0\" \"-\"\n";
const std::string kQuietLine =
    "198.51.100.4 - - [02/Sep/2025:10:20:31 +0200] \"GET /shop/item/7 HTTP/1.1\" 200 4096 "
    "\"https://shop.example/\" \"Mozilla/5.0\" \"-\"\n";
// Times the packed form cannot hold, a zone, and a URL longer than most blocks.
const std::string kOddLines =
    "10.0.0.5 - - [99/Sep/99999:10:00:00 -0530] \"GET /a HTTP/1.1\" 429 88 \"-\" \"sqlmap/1.8\" \"-\"\n"
    "10.0.0.6 - bob smith [01/Sep/2025:99:61:00 +0200] \"PROPFIND / HTTP/1.1\" 405 0 \"-\" \"x\" \"-\"\n"
    "10.0.0.7 - - [01/Sep/2025:10:00:00 +0000] \"GET /" +
    std::string(3000, 'u') + " HTTP/1.1\" 200 1 \"https://r/\" \"ua\"\n";
const std::string kBadLine = "1.2.3.4 - - garbage\n";

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// bench/gen_log.py's output at a test's size, made once per process.
const std::string& generated(int lines, int seed, bool realistic) {
  static std::map<std::string, std::string> made;
  const std::string key = std::to_string(lines) + "/" + std::to_string(seed) +
                          (realistic ? "r" : "");
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  TempDir tmp;
  const std::string out = tmp.file("gen.log");
  const std::string command = "python3 '" + test::source_path("bench/gen_log.py") + "' " +
                              std::to_string(lines) + " '" + out + "' --seed " +
                              std::to_string(seed) + (realistic ? " --realistic" : "");
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return made[key] = test::read_file(out);
}

// Every other line with a method (letters only) and a referrer of its own.
std::string many_methods() {
  std::string out;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    std::string method = "M";
    for (int k = i; k > 0; k /= 26) method += static_cast<char>('A' + k % 26);
    out += kLine;
    out += "10.0.1." + std::to_string(i % 200) + " - - [02/Sep/2025:10:20:30 +0200] \"" + method +
           " /p/" + std::to_string(i % 7) + " HTTP/1.1\" 200 5 \"https://r.example/" + n +
           "\" \"ua\"\n";
  }
  return out;
}

std::string lines_of(const std::string& text, std::size_t from, std::size_t count) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < from; ++i) begin = text.find('\n', begin) + 1;
  std::size_t end = begin;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) end = text.find('\n', end) + 1;
  return text.substr(begin, end - begin);
}

struct Case {
  const char* name;
  // Writes the fixture into the directory and returns the path to load.
  std::function<std::string(const TempDir&)> make;
  std::vector<int> block_bytes;       // of the four-thread runs
  std::string shows;                  // in the one-thread summary
  int status;                         // of the one-thread summary
  bool console = false;               // also compare a console session
  std::vector<std::string> env = {};  // for every run
  bool unsanitized = false;
  // The texts' budget of the streamed runs that let them go: a byte lets
  // them go after every run, more lets ids grow first.
  int text_bytes = 1;
};

// Directory entries: name and bytes. Fixtures are made when a case runs,
// not when the cases are listed.
using Files = std::vector<std::pair<std::string, std::string>>;

std::function<std::string(const TempDir&)> directory(const std::string& name,
                                                     const std::function<Files()>& files) {
  return [name, files](const TempDir& dir) {
    for (const auto& [entry, bytes] : files()) dir.write(name + "/" + entry, bytes);
    std::filesystem::create_directories(dir.file(name));
    return name;
  };
}

std::function<std::string(const TempDir&)> file(const std::string& name,
                                                const std::function<std::string()>& bytes) {
  return [name, bytes](const TempDir& dir) {
    dir.write(name, bytes());
    return name;
  };
}

std::string cut(const std::string& gz, double share) {
  return gz.substr(0, static_cast<std::size_t>(static_cast<double>(gz.size()) * share));
}

std::string flipped(std::string gz, std::size_t at) {
  gz[at] = static_cast<char>(gz[at] ^ 0x10);
  return gz;
}

Files damaged_gzip_set() {
  const std::string text = generated(800, 5, false);
  const std::string gz = test::gzip_of(text);
  const std::string small = test::gzip_of(times(kLine, 3) + kBadLine + times(kQuietLine, 4));
  return {
      {"cut.log.1.gz", cut(gz, 0.5)},
      {"cut_in_header.log.2.gz", gz.substr(0, 5)},
      {"flipped.log.3.gz", flipped(gz, gz.size() / 3)},
      {"no_trailer.log.4.gz", gz.substr(0, gz.size() - 8)},
      {"crc.log.5.gz", flipped(gz, gz.size() - 6)},
      {"padded.log.6.gz", gz + std::string(7, '\0')},
      {"junk_after.log.7.gz", gz + "junk"},
      {"members.log.8.gz",
       test::gzip_of(lines_of(text, 0, 300)) + cut(test::gzip_of(lines_of(text, 300, 500)), 0.7)},
      {"empty.log.9.gz", ""},
      {"text.log.10.gz", kLine},
      // The bad line is part of the damage: it is skipped, the rest loads.
      {"bad_line_in_damage.log.11.gz", small.substr(0, small.size() - 8)},
      {"zlib_stream.log.12.gz", test::deflate_of(kLine, 15)},
  };
}

const Case kCases[] = {
    {"sample_logs",
     [](const TempDir& dir) {
       std::filesystem::copy(test::source_path("examples/logs"), dir.file("logs"));
       return std::string("logs");
     },
     {1, 64},
     "INFO: Insgesamt 3 .log Dateien verarbeitet.",
     0,
     true},
    {"generated",
     file("gen.log", [] { return generated(3000, 1, false); }),
     {4096, 65536},
     "Erfolgreich 3000 Einträge",
     0,
     true},
    {"generated_realistic",
     file("real.log", [] { return generated(3000, 3, true); }),
     {4096},
     "Erfolgreich 3000 Einträge",
     0,
     true},
    // More methods and referrers than a record's narrow ids hold, in the
    // store and, with one block, within a block.
    {"methods_past_the_narrow_ids",
     file("methods.log", [] { return many_methods(); }),
     {65536, 1 << 20},
     "Erfolgreich 10000 Einträge",
     0,
     true,
     {},
     false,
     // The texts go after about 4,400 methods, with wide ids in the batch before.
     400000},
    // More records than a chunk of them holds, so that chunks are let go
    // and reused while a streamed mode loads.
    {"more_records_than_a_chunk",
     file("large.log", [] { return generated(12000, 7, false); }),
     {65536},
     "Erfolgreich 12000 Einträge",
     0},
    {"more_records_than_a_chunk_in_a_directory",
     directory("large",
               [] {
                 const std::string& log = generated(12000, 7, false);
                 Files files{{"access.log", lines_of(log, 0, 6000)},
                             {"access.log.1.gz", test::gzip_of(lines_of(log, 6000, 3000))}};
                 for (std::size_t i = 0; i < 30; ++i) {
                   files.emplace_back("access.log." + std::to_string(i + 2),
                                      lines_of(log, 9000 + 100 * i, 100));
                 }
                 return files;
               }),
     {65536},
     "Erfolgreich 12000 Einträge",
     0},
    {"generated_gzip",
     file("gen.log.gz", [] { return test::gzip_of(generated(3000, 2, false)); }),
     {4096, 65536},
     "Erfolgreich 3000 Einträge",
     0},
    {"rotated_directory",
     directory("rotated",
               [] {
                 const std::string& log = generated(3000, 1, false);
                 return Files{{"access.log", lines_of(log, 0, 400)},
                              {"access.log.1", lines_of(log, 400, 600)},
                              {"access.log.2.gz", test::gzip_of(lines_of(log, 1000, 800))},
                              {"access.log.3.gz", test::gzip_of(lines_of(log, 1800, 700))},
                              {"access.log.4.gz", test::gzip_of(lines_of(log, 2500, 500))},
                              {"error.log", "not read\n"},
                              {"notes.txt", "not read\n"},
                              {"access.log.5", ""}};
               }),
     {512, 4096},
     "Erfolgreich 3000 Einträge",
     0,
     true},
    {"odd_lines",
     file("odd.log", [] { return times(kOddLines + kLine, 20); }),
     {1, 7, 256},
     "Erfolgreich 80 Einträge",
     0},
    {"damaged_gzip_set",
     directory("damaged", damaged_gzip_set),
     {300, 4096, 65536},
     "ist beschädigt oder unvollständig",
     0},
    {"bad_line_far_before_the_fault",
     file("far.gz",
          [] {
            return test::gzip_of(times(kLine, 3) + kBadLine) +
                   times(test::gzip_of(std::string(1 << 20, '\n')), 5) +
                   test::gzip_of(kLine).substr(0, 20);
          }),
     {4096, 65536},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    {"bad_line_in_an_intact_gzip",
     file("intact.gz",
          [] { return test::gzip_of(times(kLine, 300) + kBadLine + times(kLine, 300)); }),
     {1, 64},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    {"bad_line_in_the_middle",
     file("mid.log",
          [] {
            const std::string& log = generated(3000, 1, false);
            return lines_of(log, 0, 1500) + kBadLine + lines_of(log, 1500, 1500);
          }),
     {1, 4096},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    {"first_of_many_bad_lines",
     file("many.log", [] { return kLine + "first bad line\n" + times(kLine + kBadLine, 200); }),
     {1, 7},
     "Logeintrag: first bad line",
     1},
    {"bad_first_line",
     file("first.log", [] { return kBadLine + times(kLine, 50); }),
     {1, 64},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    {"torn_last_line",
     file("torn.log", [] { return times(kLine, 40) + "1.2.3.4 - - [31/Aug"; }),
     {1, 64},
     "ist unvollständig und wurde übersprungen",
     0},
    {"last_line_without_a_break",
     file("open.log", [] { return times(kLine, 40) + kLine.substr(0, kLine.size() - 1); }),
     {1, 64},
     "Erfolgreich 41 Einträge",
     0},
    {"bad_line_in_a_later_file",
     directory("later",
               [] {
                 return Files{{"access.log", times(kLine, 30)},
                              {"access.log.1", times(kQuietLine, 20) + kBadLine + kLine},
                              {"access.log.2.gz", test::gzip_of(times(kLine, 30))}};
               }),
     {1, 64},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    // The store grows before the fatal line as before a good one.
    {"growth_before_a_fatal_line_in_a_directory",
     directory("grown",
               [] {
                 return Files{{"access.log", times(kLine, 1000) + kBadLine},
                              {"access.log.1", times(kQuietLine, 20)}};
               }),
     {1, 4096},
     "DEBUG: Speicher erfolgreich erweitert auf 9926400 Bytes",
     1},
    // Small files go in batches, one task and one store to many files.
    {"many_small_files",
     directory("many",
               [] {
                 const std::string& log = generated(3000, 6, false);
                 Files files;
                 for (std::size_t i = 0; i < 200; ++i) {
                   files.emplace_back("access.log." + std::to_string(i), lines_of(log, 15 * i, 15));
                 }
                 files.emplace_back("access.log.200.gz", test::gzip_of(lines_of(log, 0, 40)));
                 return files;
               }),
     {4096},
     "Erfolgreich 3040 Einträge",
     0,
     true},
    {"bad_line_in_a_batch",
     directory("batch",
               [] {
                 Files files;
                 for (int i = 0; i < 40; ++i) {
                   files.emplace_back("access.log." + std::to_string(i),
                                      times(kLine, 5) + (i == 17 ? kBadLine + kLine : ""));
                 }
                 return files;
               }),
     {4096},
     "Logeintrag: 1.2.3.4 - - garbage",
     1},
    // The disk fails in the middle of line 151.
    {"read_error",
     file("failing.log", [] { return times(kLine, 300); }),
     {1, 64},
     "konnte nicht vollständig gelesen werden",
     0,
     false,
     {"READ_FAULT_AFTER=" + std::to_string(150 * kLine.size() + 20)},
     true},
    {"read_error_in_gzip",
     file("failing.gz", [] { return test::gzip_of(generated(3000, 4, false)); }),
     {4096},
     "ist beschädigt oder unvollständig",
     0,
     false,
     {"READ_FAULT_AFTER=100000"},
     true},
};

// A CSV with each record's parse time blanked: the moment a line was read
// differs from run to run.
std::string without_parse_times(const std::string& csv) {
  std::string out;
  std::size_t begin = 0;
  while (begin < csv.size()) {
    std::size_t end = csv.find('\n', begin);
    end = end == std::string::npos ? csv.size() : end + 1;
    std::string line = csv.substr(begin, end - begin);
    // The tag cell is last and opens with "[; the parse time is the cell before it.
    const std::size_t tag = line.rfind(",\"[");
    const std::size_t time = tag == std::string::npos ? tag : line.rfind(",\"", tag - 1);
    if (time != std::string::npos) line.replace(time, tag - time, ",\"(parse time)\"");
    out += line;
    begin = end;
  }
  return out;
}

struct Outcome {
  test::RunResult run;
  std::string csv;
};

// stream_records > 0: a mode that hands its records on does so in runs of
// that many, so that a fixture's records go through it in many runs.
Outcome run_with(const TempDir& dir, const Case& c, const std::vector<std::string>& args,
                 const std::string& stdin_text, int threads, int block_bytes,
                 int stream_records = 0) {
  test::RunSetup setup;
  setup.stdin_text = stdin_text;
  setup.unsanitized = c.unsanitized;
  setup.env = c.env;
  if (stream_records > 0) {
    setup.env.push_back("ORVANTIL_TEST_STREAM_RECORDS=" + std::to_string(stream_records));
  }
  if (c.unsanitized) setup.env.push_back(std::string("LD_PRELOAD=") + test::read_fault_shim());
  setup.env.push_back("ORVANTIL_THREADS=" + std::to_string(threads));
  if (block_bytes > 0) {
    setup.env.push_back("ORVANTIL_TEST_BLOCK_BYTES=" + std::to_string(block_bytes));
    setup.env.push_back("ORVANTIL_TEST_WALK_RECORDS=64");
  }
  Outcome o{test::run_orvantil_with(dir.path(), args, setup), ""};
  const std::string csv = dir.file("timeline.csv");
  if (std::filesystem::exists(csv)) {
    o.csv = without_parse_times(test::read_file(csv));
    std::filesystem::remove(csv);
  }
  return o;
}

class ThreadCountTest : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadCountTest, SameRunAtOneTwoAndFourThreads) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir);
  // Filter, status screen, both rankings, the full listing, quit.
  const std::string session = "1\n1\n6\n/.git/HEAD\n1\nb\nb\n2\n3\n4\n1\n1\nq\n";
  // Every walk without a filter (rankings full of ties, the annotated
  // listing); then filters of five text categories and a status, each
  // screen's preview and count, the walks again; then one filter deleted,
  // which keeps the other categories' verdicts, and the walks once more.
  const std::string walks =
      "2\n3\n4\n5\nb\n"
      "1\n1\n4\nbot\n2\n1\n404\n2\n8\naccess\n2\n2\n10.0.0.1\n2\n5\nget\n1\n6\ne\n1\nb\nb\n"
      "2\n3\n4\n5\n1\n1\nb\n"
      "1\n2\n2\nb\n2\n3\n4\n5\nq\n";
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    bool streamed = false;  // the records go through the mode as they load
  };
  std::vector<Mode> modes = {
      {"summary", {path, "-v"}, "", true},
      {"filter report",
       {path, "-f", "--status=404", "--useragent=!bot", "--annotated=true", "-v"},
       "",
       true},
      {"filter report on texts", {path, "-f", "--url=.php", "--method=!post"}, "", true},
      {"export", {path, "-e", "timeline"}, "", true},
      {"filter report with export", {path, "-f", "--url=.php", "--export=timeline"}, "", true},
  };
  if (c.console) {
    modes.push_back({"console", {path, "-i"}, session});
    modes.push_back({"console walks", {path, "-i"}, walks});
  }
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const Outcome serial = run_with(dir, c, m.args, m.stdin_text, 1, 0);
    if (m.args.size() == 2 && m.args[1] == "-v") {
      EXPECT_EQ(c.status, serial.run.status);
      EXPECT_NE(std::string::npos, serial.run.out.find(c.shows)) << serial.run.out;
    }
    if (m.stdin_text == walks) {
      EXPECT_NE(std::string::npos, serial.run.out.find("annotierte Einträge angezeigt."))
          << serial.run.out;
    }
    // Two threads store a file's parsed lines one by one, four merge them.
    for (int threads : {2, 4}) {
      for (int bytes : c.block_bytes) {
        SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(bytes) +
                     " bytes");
        const Outcome parallel = run_with(dir, c, m.args, m.stdin_text, threads, bytes);
        EXPECT_EQ(serial.run.status, parallel.run.status);
        EXPECT_EQ(serial.run.out, parallel.run.out);
        EXPECT_EQ(serial.csv, parallel.csv);
      }
    }
    if (!m.streamed) continue;
    // Handed on a record at a time, or in runs that end inside the chunks
    // of records and the blocks, and with the texts let go after every run
    // (ids start again, so facts and verdicts are found again): the same
    // bytes as in one run at the end.
    struct Streaming {
      int threads, records;
      bool texts_let_go;
    };
    for (const Streaming& st : {Streaming{1, 1, false},
                                {1, 97, false},
                                {2, 97, false},
                                {4, 1, false},
                                {4, 97, false},
                                {1, 97, true},
                                {2, 1, true},
                                {4, 1, true},
                                {4, 97, true}}) {
      SCOPED_TRACE(std::to_string(st.threads) + " threads, runs of " + std::to_string(st.records) +
                   (st.texts_let_go ? ", texts let go" : ""));
      Case let_go = c;
      if (st.texts_let_go) {
        let_go.env.push_back("ORVANTIL_TEST_TEXT_BYTES=" + std::to_string(c.text_bytes));
      }
      const Outcome streamed = run_with(dir, let_go, m.args, m.stdin_text, st.threads,
                                        st.threads == 1 ? 0 : c.block_bytes[0], st.records);
      EXPECT_EQ(serial.run.status, streamed.run.status);
      EXPECT_EQ(serial.run.out, streamed.run.out);
      EXPECT_EQ(serial.csv, streamed.csv);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ThreadCountTest, ::testing::ValuesIn(kCases), test::case_name);

}  // namespace
}  // namespace orvantil
