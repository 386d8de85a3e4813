// The -e run mode end to end: the built binary on small logs, its whole
// output, exit status and the file it writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::read_file;
using test::run_orvantil;
using test::TempDir;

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

// Takes the name with its ".csv" already on it. The count is of records alone; the header row is
// not in it, so an empty log gives 0. The leading newline belongs to the tool's output.
std::string exported(const std::string& file, int n) {
  return "\nINFO: Schreibe Datei " + file + "...\nINFO: " + std::to_string(n) +
         " Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '" + file +
         "' exportiert.\n";
}

// The parse time differs from run to run.
std::string scrubbed(const std::string& csv) {
  // Matches a date and time with a blank between them, in quotes, with a comma on either side. The
  // event time cannot match: "2024-03-05T14:02:09+02:00" has a T and an offset, and as the first
  // column it has no comma before it.
  static const std::regex stamp(R"(,"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d",)");
  // The match takes in the quotes and both commas, so the replacement has to put them back, or the
  // neighbouring columns would run together.
  return std::regex_replace(csv, stamp, ",\"PARSED\",");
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

// The input is not in time order: the two lines from March 2024 come before the ones from December
// 2023 and January 2024. An export sorted by time would therefore fail here.
TEST_F(ExportModeTest, WritesEveryRecordInStoreOrder) {
  auto r = run_orvantil(dir.path(), {log, "-e", "timeline"});
  EXPECT_EQ(r.out, loaded(log, 5) + exported("timeline.csv", 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed(read_file(dir.file("timeline.csv"))), kPlainCsv);
}

// The other tests compare raw bytes, so a quoting mistake repeated in kPlainCsv would go unseen.
// Here Python's csv module takes the file apart, and the fields must equal the logged values, with
// the file name back to a single quote.
TEST_F(ExportModeTest, AStandardCsvReaderGetsTheFieldsBack) {
  // A missing python3 makes the shell return a nonzero status, and the ASSERT ends the test there
  // with a clear reason instead of a confusing mismatch later.
  ASSERT_EQ(0, std::system("python3 -c pass >/dev/null 2>&1")) << "python3 is needed to test";
  ASSERT_EQ(run_orvantil(dir.path(), {log, "-e", "t"}).status, 0);
  // One field per line, records separated by a line holding only "--".
  std::string cmd = "cd '" + dir.path() +
                    "' && python3 -c 'import csv,sys\n"
                    "for row in csv.reader(open(\"t.csv\", newline=\"\", encoding=\"utf-8\")):\n"
                    "    sys.stdout.write(\"\\n\".join(f.replace(\"\\n\", \"<LF>\") for f in row) "
                    "+ \"\\n--\\n\")' > rows.txt";
  // The shell gets the Python program in single quotes, so the program itself may use double
  // quotes only.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string rows = scrubbed(read_file(dir.file("rows.txt")));
  // The reader has removed the quotes and commas that scrubbed() looks for, and the parse time now
  // fills a line of its own, so it needs this second pattern. The T in the event time keeps that
  // line from matching.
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

// The labels share one CSV field, so their own quotes are doubled: the first row reads back as [
// "Config Access","Scanner/Bot" ]. A record can carry several labels, one, or none; with none the
// list is [] without inner blanks.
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
  EXPECT_EQ(scrubbed(read_file(dir.file("t.csv"))),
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
  // Each pair is the logged offset and the one expected in the CSV. Hours above 23 or minutes
  // above 59 void the whole offset: -0573 gives +00:00, not the -06:13 a carry would make, and
  // -0060 does not turn into -01:00. -2359 is at the limit and is kept.
  struct {
    const char* offset;
    const char* written;
  } cases[] = {
      {"-0573", "+00:00"}, {"+9999", "+00:00"}, {"+2400", "+00:00"}, {"-0060", "+00:00"},
      {"-2359", "-23:59"}, {"+0545", "+05:45"}, {"+0000", "+00:00"},
  };
  TempDir dir;
  // Only csv starts with the header; log starts empty.
  std::string log, csv = kCsvHeader;
  // Log line and expected row are added in the same pass, which keeps both in the same order. The
  // clock time stays 14:02:09 in each row: a rejected offset changes the zone text, not the time.
  for (const auto& c : cases) {
    log += std::string("192.0.2.1 - - [05/Mar/2024:14:02:09 ") + c.offset +
           "] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\" \"-\"\n";
    csv += std::string("\"2024-03-05T14:02:09") + c.written +
           "\",\"access.log\",\"NGINX Audit Log\",\"192.0.2.1\",\"GET\",\"/\",200,1,\"-\",\"x\","
           "\"PARSED\",\"[]\"\n";
  }
  dir.write("access.log", log);
  auto r = run_orvantil(dir.path(), {"access.log", "-e", "t"});
  // The 7 is the number of cases above and has to change with them.
  EXPECT_EQ(r.out, loaded("access.log", 7) + exported("t.csv", 7) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed(read_file(dir.file("t.csv"))), csv);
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
  EXPECT_EQ(r.out, loaded("access.log", 3) + exported("t.csv", 3) + kRelease);
  EXPECT_EQ(r.status, 0);
  // The tail shared by the three rows. It holds the PARSED mark, so it matches scrubbed text only;
  // the byte counts 1, 2 and 3 before it tell the rows apart.
  const std::string row_end = ",\"-\",\"x\",\"PARSED\",\"[]\"\n";
  EXPECT_EQ(scrubbed(read_file(dir.file("t.csv"))),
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
  EXPECT_EQ(r.out, loaded(log, 5) + kPrompt + exported(file, 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed(read_file(dir.file(file))), kPlainCsv);
}

// One character less than for a typed name: 100 characters become 89, so the file name has 93. The
// two limits are separate, and a change to one must not move the other.
TEST_F(ExportModeTest, NameOnTheCommandLineIsCutTo89) {
  std::string given(100, 'g');
  auto r = run_orvantil(dir.path(), {log, "-e", given});
  std::string file = given.substr(0, 89) + ".csv";
  EXPECT_EQ(r.out, loaded(log, 5) + exported(file, 5) + kRelease);
  EXPECT_EQ(scrubbed(read_file(dir.file(file))), kPlainCsv);
}

// The tool does not look for an ending that is already there, so "report.csv" becomes
// "report.csv.csv".
TEST_F(ExportModeTest, CsvIsAlwaysAppended) {
  auto r = run_orvantil(dir.path(), {log, "-e", "report.csv"});
  EXPECT_EQ(r.out, loaded(log, 5) + exported("report.csv.csv", 5) + kRelease);
  EXPECT_EQ(scrubbed(read_file(dir.file("report.csv.csv"))), kPlainCsv);
}

// The empty line and the leading blanks are skipped, and the name ends at the next blank: "my
// file" gives my.csv, and "file" is ignored.
TEST_F(ExportModeTest, TypedNameIsTheFirstWord) {
  auto r = run_orvantil(dir.path(), {log, "-e"}, "\n   my file\n");
  EXPECT_EQ(r.out, loaded(log, 5) + kPrompt + exported("my.csv", 5) + kRelease);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scrubbed(read_file(dir.file("my.csv"))), kPlainCsv);
}

// The old content is far longer than the export, so writing over it without truncating would leave
// a tail of z's behind and fail the comparison.
TEST_F(ExportModeTest, ExistingFileIsReplaced) {
  dir.write("old.csv", std::string(100000, 'z'));
  EXPECT_EQ(run_orvantil(dir.path(), {log, "-e", "old"}).status, 0);
  EXPECT_EQ(scrubbed(read_file(dir.file("old.csv"))), kPlainCsv);
}

// A log without records is still a success: the file is made and the status is 0. No scrubbing is
// needed, as the header holds no parse time.
TEST(ExportEmptyTest, NoRecordsGiveTheHeaderOnly) {
  TempDir dir;
  dir.write("empty.log", "");
  auto r = run_orvantil(dir.path(), {"empty.log", "-e", "t"});
  EXPECT_EQ(r.out, loaded("empty.log", 0) + exported("t.csv", 0) + kRelease);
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

}  // namespace
}  // namespace orvantil
