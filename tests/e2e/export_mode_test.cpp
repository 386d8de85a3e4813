// The -e run mode end to end: the built binary on small logs, its whole
// output, exit status and the file it writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::read_file;
using test::run_orvantil;
using test::scrubbed_csv;
using test::TempDir;

using test::exported_text;
using test::kBanner;
using test::kRelease;
// Expected only in runs where -e comes without a name. Input is piped in and not echoed, so the
// next output follows on the same line: the prompt runs straight into the newline that opens
// exported(), or into an error.
const std::string kPrompt = "Dateiname für Timesketch-Export eingeben (ohne .csv): ";
using test::kCsvHeader;

// Fits runs over a single file, where the count for the file and the total are the same number, so
// n appears twice. The path is printed as it was given, relative to the test directory.
std::string loaded(const std::string& path, int n) {
  return kBanner + "INFO: Lade Datei: " + path + "\n  -> " + std::to_string(n) +
         " Einträge aus dieser Datei geladen.\nINFO: Erfolgreich " + std::to_string(n) +
         " Einträge insgesamt geladen.\n";
}

// Lines that no annotation rule touches, so every line ends in the empty tag list.
const std::vector<std::string> kPlainLines = {
    "203.0.113.7 - - [05/Mar/2024:14:02:09 +0200] \"GET /search?q=a,b HTTP/1.1\" 200 5120 \"\" "
    "\"Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101, Firefox/121.0\" \"-\"",
    "198.51.100.23 - - [05/Mar/2024:09:15:00 -0530] \"POST /form HTTP/1.1\" 0 0 "
    "\"https://example.org/a,b\\c\" \"Lynx/2.9\" \"-\"",
    "192.0.2.1 - - [31/Dec/2023:23:59:59 +0000] \"HEAD / HTTP/1.1\" 304 0 \"-\" \"Wget\" \"-\"",
    "192.0.2.2 - - [01/Jan/2024:00:00:00] \"GET /a HTTP/1.1\" 200 1 \"-\" \"x\" \"-\"",
    "192.0.2.3 - - [01/Jan/2024:00:00:01 +02] \"GET /b HTTP/1.1\" 200 1 \"-\" \"x\" \"-\"",
};

// Rows follow the order of kPlainLines and differ from the input in a few ways. The quote in the
// file name is doubled, status and bytes stand without quotes, and -0530 becomes -05:30 while the
// clock time stays as logged. A missing offset and the short "+02" both give +00:00. An empty
// referrer stays empty and "-" stays "-". Compare only with text that went through scrubbed(),
// because of the PARSED marks.
const std::string kPlainCsv =
    kCsvHeader +
    "\"2024-03-05T14:02:09+02:00\",\"we\"\"ird.log\",\"NGINX Audit Log\",\"203.0.113.7\",\"GET\","
    "\"/search?q=a,b\",200,5120,\"\",\"Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101, "
    "Firefox/121.0\",\"PARSED\",\"[]\"\n"
    "\"2024-03-05T09:15:00-05:30\",\"we\"\"ird.log\",\"NGINX Audit Log\",\"198.51.100.23\",\"POST\","
    "\"/form\",0,0,\"https://example.org/a,b\\c\",\"Lynx/2.9\",\"PARSED\",\"[]\"\n"
    "\"2023-12-31T23:59:59+00:00\",\"we\"\"ird.log\",\"NGINX Audit Log\",\"192.0.2.1\",\"HEAD\","
    "\"/\",304,0,\"-\",\"Wget\",\"PARSED\",\"[]\"\n"
    "\"2024-01-01T00:00:00+00:00\",\"we\"\"ird.log\",\"NGINX Audit Log\",\"192.0.2.2\",\"GET\","
    "\"/a\",200,1,\"-\",\"x\",\"PARSED\",\"[]\"\n"
    "\"2024-01-01T00:00:01+00:00\",\"we\"\"ird.log\",\"NGINX Audit Log\",\"192.0.2.3\",\"GET\","
    "\"/b\",200,1,\"-\",\"x\",\"PARSED\",\"[]\"\n";

// Ends each line with a newline, the last one too; no lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and
// log, and a file exported by one test cannot satisfy another.
class ExportModeTest : public ::testing::Test {
 protected:
  // The quote in the file name is deliberate test data: the name goes into the message column,
  // which then needs escaping. The name must stay equal to log below, which the tests pass to the
  // binary.
  void SetUp() override { dir.write("we\"ird.log", joined(kPlainLines)); }
  TempDir dir;
  const std::string log = "we\"ird.log";
};

TEST_F(ExportModeTest, WritesEveryRecordInStoreOrder) {
  auto r = run_orvantil(dir.path(), {log, "-e", "timeline"});
  EXPECT_EQ(r.out, loaded(log, 5) + exported_text("timeline.csv", 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("timeline.csv"))), kPlainCsv);
}

TEST_F(ExportModeTest, AStandardCsvReaderGetsTheFieldsBack) {
  ASSERT_EQ(0, std::system("python3 -c pass >/dev/null 2>&1")) << "python3 is needed to test";
  ASSERT_EQ(run_orvantil(dir.path(), {log, "-e", "t"}).status, 0);
  // One field per line, records separated by a line holding only "--".
  std::string cmd = "cd '" + dir.path() +
                    "' && python3 -c 'import csv,sys\n"
                    "for row in csv.reader(open(\"t.csv\", newline=\"\", encoding=\"utf-8\")):\n"
                    "    sys.stdout.write(\"\\n\".join(f.replace(\"\\n\", \"<LF>\") for f in row) "
                    "+ \"\\n--\\n\")' > rows.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string rows = scrubbed_csv(read_file(dir.file("rows.txt")));
  std::regex parsed_line(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)");
  rows = std::regex_replace(rows, parsed_line, "\nPARSED\n");
  EXPECT_EQ(rows,
            "datetime\nmessage\ntimestamp_desc\nip_address\nmethod\nurl_path\nstatus_code\n"
            "bytes_sent\nreferrer\nuser_agent\nparsing_timestamp\ntag\n--\n"
            "2024-03-05T14:02:09+02:00\nwe\"ird.log\nNGINX Audit Log\n203.0.113.7\nGET\n"
            "/search?q=a,b\n200\n5120\n\nMozilla/5.0 (X11; Linux x86_64) Gecko/20100101, "
            "Firefox/121.0\nPARSED\n[]\n--\n"
            "2024-03-05T09:15:00-05:30\nwe\"ird.log\nNGINX Audit Log\n198.51.100.23\nPOST\n/form\n"
            "0\n0\nhttps://example.org/a,b\\c\nLynx/2.9\nPARSED\n[]\n--\n"
            "2023-12-31T23:59:59+00:00\nwe\"ird.log\nNGINX Audit Log\n192.0.2.1\nHEAD\n/\n304\n0\n"
            "-\nWget\nPARSED\n[]\n--\n"
            "2024-01-01T00:00:00+00:00\nwe\"ird.log\nNGINX Audit Log\n192.0.2.2\nGET\n/a\n200\n1\n"
            "-\nx\nPARSED\n[]\n--\n"
            "2024-01-01T00:00:01+00:00\nwe\"ird.log\nNGINX Audit Log\n192.0.2.3\nGET\n/b\n200\n1\n"
            "-\nx\nPARSED\n[]\n--\n");
}

TEST(ExportLabelsTest, TagColumnListsTheLabels) {
  TempDir dir;
  dir.write(
      "access.log",
      "203.0.113.7 - - [05/Mar/2024:14:02:09 +0200] \"GET /.env HTTP/1.1\" 404 162 \"-\" "
      "\"curl/8.5.0\" \"-\"\n"
      "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
      "\"Mozilla/5.0\" \"-\"\n"
      "192.0.2.1 - - [31/Aug/2025:00:11:43 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\" \"-\"\n");
  auto r = run_orvantil(dir.path(), {"access.log", "-e", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("t.csv"))),
            kCsvHeader +
                "\"2024-03-05T14:02:09+02:00\",\"access.log\",\"NGINX Audit Log\",\"203.0.113.7\","
                "\"GET\",\"/.env\",404,162,\"-\",\"curl/8.5.0\",\"PARSED\","
                "\"[ \"\"Config Access\"\",\"\"Scanner/Bot\"\" ]\"\n"
                "\"2025-08-31T00:11:42+00:00\",\"access.log\",\"NGINX Audit Log\",\"0.0.0.0\","
                "\"GET\",\"/.git/config\",400,255,\"-\",\"Mozilla/5.0\",\"PARSED\","
                "\"[ \"\"Git Access\"\" ]\"\n"
                "\"2025-08-31T00:11:43+00:00\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\","
                "\"GET\",\"/\",200,1,\"-\",\"x\",\"PARSED\",\"[]\"\n");
}

// An offset nginx could not have written is no offset, not a carry into the hours.
TEST(ExportOffsetTest, ImpossibleOffsetsBecomeUtc) {
  struct {
    const char* offset;
    const char* written;
  } cases[] = {
      {"-0573", "+00:00"}, {"+9999", "+00:00"}, {"+2400", "+00:00"}, {"-0060", "+00:00"},
      {"-2359", "-23:59"}, {"+0545", "+05:45"}, {"+0000", "+00:00"},
  };
  TempDir dir;
  std::string log, csv = kCsvHeader;
  for (const auto& c : cases) {
    log += std::string("192.0.2.1 - - [05/Mar/2024:14:02:09 ") + c.offset +
           "] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\" \"-\"\n";
    csv += std::string("\"2024-03-05T14:02:09") + c.written +
           "\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\",\"GET\",\"/\",200,1,\"-\",\"x\","
           "\"PARSED\",\"[]\"\n";
  }
  dir.write("access.log", log);
  auto r = run_orvantil(dir.path(), {"access.log", "-e", "t"});
  EXPECT_EQ(r.out, loaded("access.log", 7) + exported_text("t.csv", 7) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("t.csv"))), csv);
}

// A record packs its time, zone and status into one word; values past what
// that holds (a status above 1023, a year above 16383, day 99) are kept
// whole beside it, the largest that fit are packed, and both come back.
TEST(ExportStampTest, StampsPastThePackedRangesComeBackWhole) {
  TempDir dir;
  dir.write("access.log",
            "192.0.2.1 - - [05/Mar/2024:14:02:09 +0530] \"GET / HTTP/1.1\" 99999999999 1 \"-\" "
            "\"x\" \"-\"\n"
            "192.0.2.1 - - [31/Dec/16383:23:59:59 -2359] \"GET / HTTP/1.1\" 1023 2 \"-\" \"x\" "
            "\"-\"\n"
            "192.0.2.1 - - [99/Mar/99999:25:61:61 +0200] \"GET / HTTP/1.1\" 1024 3 \"-\" \"x\" "
            "\"-\"\n");
  auto r = run_orvantil(dir.path(), {"access.log", "-e", "t"});
  EXPECT_EQ(r.out, loaded("access.log", 3) + exported_text("t.csv", 3) + kRelease);
  EXPECT_EQ(r.status, 0);
  const std::string row_end = ",\"-\",\"x\",\"PARSED\",\"[]\"\n";
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("t.csv"))),
            kCsvHeader +
                "\"2024-03-05T14:02:09+05:30\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\","
                "\"GET\",\"/\",2147483647,1" +
                row_end +
                "\"16383-12-31T23:59:59-23:59\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\","
                "\"GET\",\"/\",1023,2" +
                row_end +
                "\"99999-03-99T25:61:61+02:00\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\","
                "\"GET\",\"/\",1024,3" +
                row_end);
}

// --- file names ---

TEST_F(ExportModeTest, TypedNameIsCutTo90) {
  std::string typed(100, 'n');
  auto r = run_orvantil(dir.path(), {log, "-e"}, typed + "\n");
  std::string file = typed.substr(0, 90) + ".csv";
  EXPECT_EQ(r.out, loaded(log, 5) + kPrompt + exported_text(file, 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file(file))), kPlainCsv);
}

TEST_F(ExportModeTest, NameOnTheCommandLineIsCutTo89) {
  std::string given(100, 'g');
  auto r = run_orvantil(dir.path(), {log, "-e", given});
  std::string file = given.substr(0, 89) + ".csv";
  EXPECT_EQ(r.out, loaded(log, 5) + exported_text(file, 5) + kRelease);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file(file))), kPlainCsv);
}

TEST_F(ExportModeTest, CsvIsAlwaysAppended) {
  auto r = run_orvantil(dir.path(), {log, "-e", "report.csv"});
  EXPECT_EQ(r.out, loaded(log, 5) + exported_text("report.csv.csv", 5) + kRelease);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("report.csv.csv"))), kPlainCsv);
}

TEST_F(ExportModeTest, TypedNameIsTheFirstWord) {
  auto r = run_orvantil(dir.path(), {log, "-e"}, "\n   my file\n");
  EXPECT_EQ(r.out, loaded(log, 5) + kPrompt + exported_text("my.csv", 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("my.csv"))), kPlainCsv);
}

TEST_F(ExportModeTest, ExistingFileIsReplaced) {
  dir.write("old.csv", std::string(100000, 'z'));
  EXPECT_EQ(run_orvantil(dir.path(), {log, "-e", "old"}).status, 0);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("old.csv"))), kPlainCsv);
}

TEST(ExportEmptyTest, NoRecordsGiveTheHeaderOnly) {
  TempDir dir;
  dir.write("empty.log", "");
  auto r = run_orvantil(dir.path(), {"empty.log", "-e", "t"});
  EXPECT_EQ(r.out, loaded("empty.log", 0) + exported_text("t.csv", 0) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("t.csv")), kCsvHeader);
}

// --- failures end the run with status 1 ---

TEST_F(ExportModeTest, WriteErrorIsNoSuccess) {
  // On Linux /dev/full can be opened, but writes to it fail with "no space left". The run thus
  // gets past creating the file and has to notice the failed write. The link carries ".csv"
  // because the tool adds that to "full".
  ASSERT_EQ(symlink("/dev/full", dir.file("full.csv").c_str()), 0);
  auto r = run_orvantil(dir.path(), {log, "-e", "full"});
  EXPECT_EQ(r.out, loaded(log, 5) +
                       "\nINFO: Schreibe Datei full.csv...\n"
                       "ERROR: Fehler beim Schreiben der Datei 'full.csv'!\n" +
                       kRelease);
  EXPECT_EQ(r.status, 1);
}

// The name may hold a path, but a missing directory is not created. Opening the file fails, which
// gives a different message from a failed write.
TEST_F(ExportModeTest, MissingDirectoryIsReported) {
  auto r = run_orvantil(dir.path(), {log, "-e", "nowhere/out"});
  EXPECT_EQ(r.out, loaded(log, 5) +
                       "\nINFO: Schreibe Datei nowhere/out.csv...\n"
                       "ERROR: Kann Datei 'nowhere/out.csv' nicht erstellen!\n" +
                       kRelease);
  EXPECT_EQ(r.status, 1);
}

// No input at all and input of nothing but whitespace end the same way: the prompt appears, no
// word is found, and the run stops before any "Schreibe Datei" line.
TEST_F(ExportModeTest, NoNameAtTheEndOfInput) {
  for (const char* input : {"", "\n \t\n"}) {
    auto r = run_orvantil(dir.path(), {log, "-e"}, input);
    EXPECT_EQ(r.out, loaded(log, 5) + kPrompt + "ERROR: Ungültiger Dateiname!\n" + kRelease);
    EXPECT_EQ(r.status, 1);
  }
  struct stat st;
  // stat() has to fail here: an empty name with the ending added would have left a file called
  // ".csv". Both runs used this directory, so one check covers them.
  EXPECT_NE(stat(dir.file(".csv").c_str(), &st), 0);
}

// --- a failed or interrupted export leaves the file it would replace ---

namespace safe {

// Names in dir other than "." and "..", sorted: a temporary file left
// behind shows here.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A log whose CSV is far bigger than a pipe's buffer or the size limits below.
std::string big_log(int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    log += "10.0.0." + std::to_string(i % 200) +
           " - - [01/Jan/2025:00:00:" + std::to_string(10 + i % 50) + " +0000] \"GET /page/" +
           std::to_string(i) + " HTTP/1.1\" 200 512 \"-\" \"agent/" + std::to_string(i % 13) +
           "\" \"-\"\n";
  }
  return log;
}

const std::string kOld = "the reviewer's earlier timeline\n";

std::string write_error(const std::string& log, int records, const std::string& file) {
  return loaded(log, records) + "\nINFO: Schreibe Datei " + file +
         "...\nERROR: Fehler beim Schreiben der Datei '" + file + "'!\n" + kRelease;
}

// A pipe to hear from the stall shim that every row is written: the test
// signals then, and what it sees does not depend on timing.
class Stall {
 public:
  Stall() {
    if (pipe(fds_) != 0) std::abort();
    fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
  }
  ~Stall() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  std::vector<std::string> env() const {
    return {std::string("LD_PRELOAD=") + test::stall_shim(),
            "STALL_NOTIFY_FD=" + std::to_string(fds_[1])};
  }
  // In the parent once the child runs: true when the export has reached
  // its sync, false when the child ended first.
  bool reached() {
    close(fds_[1]);
    fds_[1] = -1;
    char byte;
    return read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace safe

class SafeExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("big.log", safe::big_log(kLines));
    dir.write("old.csv", safe::kOld);
  }
  static constexpr int kLines = 990;  // about 110 kB of CSV, in the store's first capacity
  TempDir dir;
};

TEST_F(SafeExportTest, FileSizeLimitIsAWriteErrorAndKeepsTheOldFile) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    test::RunSetup setup;
    setup.file_size_limit = 16 << 10;
    setup.env = {std::string("ORVANTIL_THREADS=") + threads};
    auto r = test::run_orvantil_with(dir.path(), {"big.log", "-e", "old"}, setup);
    EXPECT_EQ(0, r.signal);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(safe::write_error("big.log", kLines, "old.csv"), r.out);
    EXPECT_EQ(safe::kOld, read_file(dir.file("old.csv")));
    EXPECT_EQ((std::vector<std::string>{"big.log", "old.csv"}), safe::names_in(dir.path()));
  }
}

// A FIFO is written in place, as a file that is no regular file cannot be
// replaced; a reader that has gone is a write error, not death by SIGPIPE.
TEST_F(SafeExportTest, FifoTargetIsWrittenInPlaceAndAGoneReaderIsAWriteError) {
  const std::string fifo = dir.file("pipe.csv");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  std::string received;
  test::RunSetup reading;
  reading.while_running = [&](pid_t) {
    received = test::read_and_close(std::fopen(fifo.c_str(), "r"));
  };
  auto r = test::run_orvantil_with(dir.path(), {"big.log", "-e", "pipe"}, reading);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(loaded("big.log", kLines) + exported_text("pipe.csv", kLines) + kRelease, r.out);
  EXPECT_EQ(static_cast<std::size_t>(kLines + 1),
            static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n')));
  EXPECT_EQ(0u, received.find(kCsvHeader));

  test::RunSetup gone;
  // Opening waits for the writer; closing at once leaves it without a reader.
  gone.while_running = [&](pid_t) { close(open(fifo.c_str(), O_RDONLY)); };
  r = test::run_orvantil_with(dir.path(), {"big.log", "-e", "pipe"}, gone);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(safe::write_error("big.log", kLines, "pipe.csv"), r.out);
  EXPECT_EQ((std::vector<std::string>{"big.log", "old.csv", "pipe.csv"}),
            safe::names_in(dir.path()));
}

// The export is written while the records load: a fatal line after rows
// have been written, or a path that cannot be opened, ends the run after
// the load's messages with no word of the export, and leaves the file it
// would replace as it was and no temporary file beside it.
TEST_F(SafeExportTest, ALoadThatFailsLeavesNoFileBehind) {
  dir.write("bad.log", safe::big_log(kLines) + "garbage\n" + safe::big_log(10));
  const std::vector<std::string> runs[] = {
      {"bad.log", "-e", "old"},
      {"bad.log", "-f", "--url=page", "--export=old"},
      {"bad.log", "-f", "--url=page", "--export=old", "--jsonl"},
      {"missing.log", "-e", "old"},
      {"missing.log", "-f", "--url=page", "--export=old"},
  };
  for (const auto& args : runs) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(args[0] + " " + args[1] + " at " + threads);
      test::RunSetup setup;
      setup.env = {std::string("ORVANTIL_THREADS=") + threads, "ORVANTIL_TEST_STREAM_RECORDS=64",
                   "ORVANTIL_TEST_BLOCK_BYTES=4096"};
      const auto summary = test::run_orvantil_with(dir.path(), {args[0]}, setup);
      const auto r = test::run_orvantil_with(dir.path(), args, setup);
      EXPECT_EQ(1, r.status);
      // What the load printed, and no word of the export.
      const std::string load = summary.out.substr(0, summary.out.find("\nZUSAMMENFASSUNG"));
      EXPECT_EQ(0u, r.out.find(load)) << r.out;
      EXPECT_EQ(std::string::npos, r.out.find("Schreibe Datei")) << r.out;
      EXPECT_EQ(safe::kOld, read_file(dir.file("old.csv")));
      EXPECT_EQ((std::vector<std::string>{"bad.log", "big.log", "old.csv"}),
                safe::names_in(dir.path()));
    }
  }
}

// A signal that ends the run while the rows are written (here: all are,
// and the file is being synced) removes the temporary file first.
TEST_F(SafeExportTest, SignalThatEndsTheRunRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    safe::Stall stall;
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.env = stall.env();
    std::vector<std::string> during;
    setup.while_running = [&](pid_t pid) {
      if (!stall.reached()) return;
      during = safe::names_in(dir.path());
      kill(pid, sig);
    };
    auto r = test::run_orvantil_with(dir.path(), {"big.log", "-e", "old"}, setup);
    EXPECT_EQ(sig, r.signal);
    // The rows went to a file of its own beside the target.
    ASSERT_EQ(3u, during.size());
    EXPECT_TRUE(during[0].starts_with(".old.csv.")) << during[0];
    EXPECT_EQ(safe::kOld, read_file(dir.file("old.csv")));
    EXPECT_EQ((std::vector<std::string>{"big.log", "old.csv"}), safe::names_in(dir.path()));
  }
}

TEST_F(SafeExportTest, CtrlCInTheConsoleStopsTheExportAndTheMenuGoesOn) {
  safe::Stall stall;
  test::RunSetup setup;
  setup.unsanitized = true;
  setup.env = stall.env();
  // Export to old (stopped), then to new (the shim holds the first sync only), then end.
  setup.stdin_text = "3\nold\n3\nnew\n4\n";
  setup.while_running = [&](pid_t pid) {
    if (stall.reached()) kill(pid, SIGINT);
  };
  auto r = test::run_orvantil_with(dir.path(), {"big.log", "-i"}, setup);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find(kPrompt + "\nINFO: Schreibe Datei old.csv...\n\nExport abgebrochen.\n"
                                 "\nPREVIEW:\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find(exported_text("new.csv", kLines) + "\nPREVIEW:\n"))
      << r.out;
  EXPECT_EQ(safe::kOld, read_file(dir.file("old.csv")));
  EXPECT_EQ((std::vector<std::string>{"big.log", "new.csv", "old.csv"}),
            safe::names_in(dir.path()));
}

// The new file gets the mode a plain create would give, whatever the old
// one had.
TEST_F(ExportModeTest, ReplacedFileHasTheModeOfANewOne) {
  struct Case {
    int umask;
    mode_t mode;
  };
  for (const Case& c : {Case{022, 0644}, Case{027, 0640}, Case{002, 0664}}) {
    SCOPED_TRACE(c.umask);
    dir.write("old.csv", "old\n");
    ASSERT_EQ(0, chmod(dir.file("old.csv").c_str(), 0600));
    test::RunSetup setup;
    setup.umask = c.umask;
    ASSERT_EQ(0, test::run_orvantil_with(dir.path(), {log, "-e", "old"}, setup).status);
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("old.csv").c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    EXPECT_EQ(scrubbed_csv(read_file(dir.file("old.csv"))), kPlainCsv);
  }
}

// A link given as the name is followed, over several links and into
// another directory; the file it leads to is replaced, or created.
TEST_F(ExportModeTest, SymlinkNameReplacesTheFileItLeadsTo) {
  dir.write("sub/real.csv", "old\n");
  ASSERT_EQ(0, symlink("sub/real.csv", dir.file("b.csv").c_str()));
  ASSERT_EQ(0, symlink("b.csv", dir.file("a.csv").c_str()));
  ASSERT_EQ(0, symlink("new.csv", dir.file("sub/dangling.csv").c_str()));
  for (const char* name : {"a", "sub/dangling"}) {
    auto r = run_orvantil(dir.path(), {log, "-e", name});
    EXPECT_EQ(loaded(log, 5) + exported_text(std::string(name) + ".csv", 5) + kRelease, r.out);
    EXPECT_EQ(0, r.status);
  }
  for (const char* link : {"a.csv", "b.csv", "sub/dangling.csv"}) {
    struct stat st;
    ASSERT_EQ(0, lstat(dir.file(link).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("sub/real.csv"))), kPlainCsv);
  EXPECT_EQ(scrubbed_csv(read_file(dir.file("sub/new.csv"))), kPlainCsv);
  EXPECT_EQ((std::vector<std::string>{"dangling.csv", "new.csv", "real.csv"}),
            safe::names_in(dir.file("sub")));
}

}  // namespace
}  // namespace orvantil
