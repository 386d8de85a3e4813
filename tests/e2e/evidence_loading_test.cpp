// Loading evidence as it is found on a live system: logs being written,
// failing disks, odd directory entries, deep trees, endless streams, damaged
// archives and hostile names. Whole stdout and exit status of the binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kFormatError;
using test::kRelease;
using test::kTimestampError;
using test::loaded_file_text;
using test::run_orvantil;
using test::TempDir;
using test::total_text;

// One "Git Access" hit per copy.
const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";
// No rule fires on this one.
const std::string kQuietLine =
    "192.0.2.1 - - [31/Aug/2025:08:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

const std::string kMethodError =
    kFormatError +
    "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines Strings "
    "zusammen mit dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n";

// An n of 0 gives an empty string. Since kLine matches one rule, times(kLine, n) stands for n
// records and n pattern hits in the expected texts.
std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The summary run on one file that holds bytes.
test::RunResult run_on_file(const std::string& name, const std::string& bytes) {
  // The directory lives until the return, after the run's output has been collected. The file is
  // passed by its relative name, so the expected texts can spell out paths without knowing the
  // temporary directory.
  TempDir dir;
  dir.write(name, bytes);
  return run_orvantil(dir.path(), {name});
}

// One file's bytes, and what the summary run on it prints after the banner.
struct FileCase {
  // Labels the case in a failure message. It is not the name of the file, which the caller of
  // expect_runs_on gives once for the whole table.
  const char* name;
  std::string bytes;
  // Leaves out the banner, which expect_runs_on puts in front, but has to include kRelease at the
  // end.
  std::string expected;
  int status;
};

// Runs every case in a directory of its own, so no case sees another's file. The checks are EXPECT
// and not ASSERT, so a failing case does not hide the ones after it.
void expect_runs_on(const std::string& file, const std::vector<FileCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_on_file(file, c.bytes);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(kBanner + c.expected, r.out);
  }
}

// The path here is the argument given on the command line, so for a scan it is the directory and
// not one of its files. The last argument counts pattern hits, which differs from the record count
// as soon as quiet lines are loaded.
std::string summary(int loaded, const std::string& path, int patterns) {
  return test::summary_text(loaded, path, patterns);
}

std::string gz_loaded(const std::string& path, int records) {
  return "INFO: Dekomprimiere Datei: " + path + "\n -> " + std::to_string(records) +
         " Einträge aus dieser Datei geladen.\n";
}

// Follows gz_loaded in the output, because the records that could still be read are counted before
// the damage is reported.
std::string gz_damaged(const std::string& path) {
  return "WARNING: GZIP-Datei '" + path +
         "' ist beschädigt oder unvollständig, nur der lesbare Teil wurde geladen.\n";
}

// Takes the bare entry name, whereas the messages about loaded or unopened files carry the path
// with its directory.
std::string unexpected_entry(const std::string& name) {
  return "WARNING: Überspringe Datei " + name + ", unerwartete Dateisignatur\n";
}

// The count covers files handed to a reader, including gzip files and files whose open failed, but
// not entries that were passed over. With one good log, one dangling link and one skipped FIFO, n
// is 2.
std::string files_done(int n) {
  return "INFO: Insgesamt " + std::to_string(n) + " .log Dateien verarbeitet.\n";
}

// --- live logs and failing reads ---

TEST(EvidenceLoading, LastLineOfALiveLog) {
  // Expected after the file's own record count and before the grand total. A torn line leaves the
  // exit status at 0.
  const std::string torn_warning =
      "WARNING: Letzte Zeile der Datei 'access.log' ist unvollständig und wurde übersprungen.\n";
  // The final line break decides the outcome. Without it, an unparsable rest is taken as a write
  // in progress and dropped, while a rest that parses counts as a third record. With it, the line
  // is complete and therefore wrong, so the run stops there with no total and no summary.
  expect_runs_on(
      "access.log",
      {
          {"torn line that does not parse is dropped", times(kLine, 2) + "1.2.3.4 - - [31/Aug",
           loaded_file_text("access.log", 2) + torn_warning + total_text(2) +
               summary(2, "access.log", 2) + kRelease,
           0},
          {"line without a break that parses is kept",
           times(kLine, 2) + kLine.substr(0, kLine.size() - 1),
           loaded_file_text("access.log", 3) + total_text(3) + summary(3, "access.log", 3) +
               kRelease,
           0},
          {"bad line with its break is fatal", kLine + "1.2.3.4 - - [31/Aug\n" + kLine,
           "INFO: Lade Datei: access.log\n" + kMethodError + "Logeintrag: 1.2.3.4 - - [31/Aug\n\n" +
               kRelease,
           1},
      });
}

TEST(EvidenceLoading, ReadErrorKeepsTheCompleteLinesBeforeIt) {
  TempDir dir;
  dir.write("access.log", times(kLine, 3));
  test::RunSetup setup;
  // Set for each run in this file that preloads a shim. AddressSanitizer's runtime expects to come
  // first in the list of loaded libraries and may refuse to start behind another preloaded one.
  setup.unsanitized = true;
  // The disk fails in the middle of the third line.
  setup.env = {std::string("LD_PRELOAD=") + test::read_fault_shim(),
               "READ_FAULT_AFTER=" + std::to_string(2 * kLine.size() + 20)};
  // The fault comes after two whole lines and 20 bytes of the third. Those 20 bytes must neither
  // become a record nor set off the warning about a torn last line, since the read error already
  // accounts for them.
  auto r = test::run_orvantil_with(dir.path(), {"access.log"}, setup);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kBanner + loaded_file_text("access.log", 2) +
                "WARNING: Datei 'access.log' konnte nicht vollständig gelesen werden, nur der "
                "lesbare Teil wurde geladen.\n" +
                total_text(2) + summary(2, "access.log", 2) + kRelease,
            r.out);
}

// --- what a directory scan opens ---

TEST(EvidenceLoading, ScanOpensRegularFilesOnly) {
  TempDir dir;
  // The absolute path serves the test's own system calls. The program is given "logs", so that is
  // the prefix its messages show.
  const std::string logs = dir.path() + "/logs";
  dir.write("logs/access.log", kLine);
  const std::string fifo = logs + "/access.log.1";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // A writer waits for a reader that must never come: a scan that opened the
  // FIFO would load its line (or, without a writer, block for ever).
  pid_t writer = fork();
  if (writer == 0) {
    // Opening a FIFO for writing blocks until some process opens it for reading, so in a correct
    // run the child stays on this line until it is killed.
    int fd = open(fifo.c_str(), O_WRONLY);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise act a second time in the child.
    _exit(write(fd, kLine.data(), kLine.size()) > 0 ? 0 : 1);
  }
  // The directories and links have names that look like logs or archives, so the name alone cannot
  // rule them out. What counts is the type of the entry after links are followed: the link to
  // access.log is loaded, the link to a directory is passed over.
  ASSERT_EQ(0, mkdir((logs + "/access.log.d").c_str(), 0755));
  ASSERT_EQ(0, mkdir((logs + "/old.gz.d").c_str(), 0755));
  ASSERT_EQ(0, symlink("access.log", (logs + "/access.log.2").c_str()));
  ASSERT_EQ(0, symlink("access.log.d", (logs + "/access.log.3").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (logs + "/combined.log").c_str()));
  // The order in which a directory lists its entries is not specified, so the expected text is put
  // together in the order found on disk. It has to be built after the last entry has been created.
  std::string expected = kBanner +
                         test::in_listing_order(logs, [](const std::string& name) -> std::string {
                           if (name == "access.log") return loaded_file_text("logs/access.log", 1);
                           if (name == "access.log.2")
                             return loaded_file_text("logs/access.log.2", 1);
                           // A link that leads nowhere is left to the reader, which reports it.
                           if (name == "combined.log")
                             return "ERROR: Kann Datei 'logs/combined.log' nicht öffnen!\n"
                                    "  -> Grund: Datei nicht gefunden (ENOENT)\n";
                           return unexpected_entry(name);
                         });
  // Three files are counted: access.log, the link to it, and the dangling link, whose open failed.
  // The first two hold one record each, which makes 2 records and 2 hits.
  expected += files_done(3) + total_text(2) + summary(2, "logs", 2) + kRelease;
  auto r = run_orvantil(dir.path(), {"logs"});
  // The writer is still blocked in its open, as no reader came, so waiting for it without this
  // signal would hang the test.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // The dangling link is what makes the status 1. Entries that are merely passed over do not
  // change it.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expected, r.out);
}

// An entry that is a file when the scan lists it and a FIFO when it is
// opened (a live log directory, or evidence planted to stall the tool) is
// passed over as a FIFO in the listing is, at one thread and at four. The
// shim makes the swap as the listing ends and leaves a writer waiting: a
// scan that opened the FIFO as a log would load the writer's line.
TEST(EvidenceLoading, EntryThatBecomesAFifoAfterTheListingIsPassedOver) {
  TempDir dir;
  const std::string logs = dir.path() + "/logs";
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // The previous round left a FIFO in place of access.log.1, so the whole directory is built
    // anew. That can change the listing order, which is why the expected text is also computed
    // inside the loop.
    std::filesystem::remove_all(logs);
    dir.write("logs/access.log", kLine);
    dir.write("logs/access.log.1", times(kLine, 2));
    dir.write("logs/access.log.2.gz", test::gzip_of(times(kLine, 3)));
    // Enough small files that the parallel loader takes them in batches.
    for (int i = 3; i < 20; ++i) dir.write("logs/access.log." + std::to_string(i), kLine);
    // The numbers leave out the two lines of access.log.1: 1 record from access.log, 3 from the
    // gzip file and 17 from the files numbered 3 to 19 make 21 records in 19 files. Had the
    // regular file been read before the swap, the total would be 23.
    const std::string expected =
        kBanner +
        test::in_listing_order(logs,
                               [](const std::string& name) -> std::string {
                                 if (name == "access.log.2.gz")
                                   return gz_loaded("logs/access.log.2.gz", 3);
                                 if (name == "access.log.1") return unexpected_entry(name);
                                 if (name[0] != '.') return loaded_file_text("logs/" + name, 1);
                                 return test::dot_entry_text(name);
                               }) +
        files_done(19) + total_text(21) + summary(21, "logs", 21) + kRelease;
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.env = {std::string("LD_PRELOAD=") + test::fifo_swap_shim(),
                 "FIFO_SWAP_PATH=" + logs + "/access.log.1", "FIFO_SWAP_LINE=" + kQuietLine,
                 "ORVANTIL_THREADS=" + std::to_string(threads),
                 // Small blocks, so that a scan this small still goes to the threads.
                 "ORVANTIL_TEST_BLOCK_BYTES=4096"};
    auto r = test::run_orvantil_with(dir.path(), {"logs"}, setup);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(expected, r.out);
  }
}

// A FIFO named on the command line is read like a file: process
// substitution and pipes keep working.
TEST(EvidenceLoading, FifoGivenAsThePathIsRead) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.log");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // Two lines fit easily into a pipe's buffer, so the single write in the child can take them
  // whole.
  const std::string text = times(kLine, 2);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    _exit(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The program's open and the child's open wait for each other, so it does not matter which
  // process gets there first. The end of the stream comes when the child exits and its descriptor
  // closes.
  auto r = run_orvantil(dir.path(), {"pipe.log"});
  int writer_status = 0;
  waitpid(writer, &writer_status, 0);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kBanner + loaded_file_text("pipe.log", 2) + total_text(2) + summary(2, "pipe.log", 2) +
                kRelease,
            r.out);
}

// --- paths of any length ---

TEST(EvidenceLoading, DeepDirectoryKeepsEveryName) {
  TempDir dir;
  // 500 characters: with "/access.log.1" a 511-character cut would make
  // every rotated name "access.log".
  const std::string deep = "d/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                           std::string(96, 'c');
  // The parts add up to 2 + 200 + 1 + 200 + 1 + 96 = 500. Adding "/access.log" gives 511, so the
  // cut described above would fall exactly before ".1" or ".2". Changing one of the lengths loses
  // that boundary.
  ASSERT_EQ(500u, deep.size());
  dir.write(deep + "/access.log", kLine);
  // The three files hold 1, 2 and 3 lines, so a name paired with the wrong file shows up as a
  // wrong count.
  dir.write(deep + "/access.log.1", times(kLine, 2));
  dir.write(deep + "/access.log.2", times(kLine, 3));
  std::string expected = kBanner +
                         test::in_listing_order(dir.file(deep), [&](const std::string& name) {
                           if (name == "access.log")
                             return loaded_file_text(deep + "/access.log", 1);
                           if (name == "access.log.1")
                             return loaded_file_text(deep + "/access.log.1", 2);
                           if (name == "access.log.2")
                             return loaded_file_text(deep + "/access.log.2", 3);
                           return test::dot_entry_text(name);
                         });
  expected += files_done(3) + total_text(6) + summary(6, deep, 6) + kRelease;
  auto r = run_orvantil(dir.path(), {deep});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, r.out);
}

TEST(EvidenceLoading, PathTheSystemRefusesIsAnOpenFailure) {
  TempDir dir;
  // A directory path of about 4000 characters holds a name that takes the
  // whole path past the system's limit of 4096.
  std::string deep = "d";
  while (deep.size() < 4000) deep += "/" + std::string(200, 'x');
  // The loop ends at 1 + 20 * 201 = 4021 characters. This call still uses full paths, so the
  // temporary directory's prefix has to fit in the roughly 70 characters left below the limit.
  std::filesystem::create_directories(dir.file(deep));
  // The name has 6 + 150 + 4 = 160 characters, which is valid for a single component. Together
  // with the directory and a slash it gives 4182, past the limit even as a relative path.
  const std::string name = "access" + std::string(150, 'n') + ".log";
  int deep_fd = open(dir.file(deep).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(deep_fd, 0);
  // openat resolves the short name against the open directory, so the kernel is not handed the
  // long path. Creating the file by its full path would fail in the same way as the open under
  // test.
  int file_fd = openat(deep_fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file_fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(kLine.size()), write(file_fd, kLine.data(), kLine.size()));
  close(file_fd);

  // Error 36 is ENAMETOOLONG on Linux. It has no text of its own in the program's messages, so the
  // number is shown.
  std::string expected = kBanner +
                         test::in_listing_order(dir.file(deep), [&](const std::string& entry) {
                           if (entry == name)
                             return "ERROR: Kann Datei '" + deep + "/" + name +
                                    "' nicht öffnen!\n  -> Grund: Systemfehler 36\n";
                           return test::dot_entry_text(entry);
                         });
  // The file counts as processed although it yielded no record, and the failed open alone turns
  // the status to 1.
  expected += files_done(1) + total_text(0) + summary(0, deep, 0) + kRelease;
  auto in_scan = run_orvantil(dir.path(), {deep});
  EXPECT_EQ(1, in_scan.status);
  EXPECT_EQ(expected, in_scan.out);

  // Named directly, the same path is the input path that cannot be opened.
  const std::string direct = deep + "/" + name;
  auto single = run_orvantil(dir.path(), {direct});
  EXPECT_EQ(1, single.status);
  EXPECT_EQ(kBanner + "ERROR: Kann Datei '" + direct +
                "' nicht öffnen!\n  -> Grund: Systemfehler 36\n" + total_text(0) +
                summary(0, direct, 0) + kRelease,
            single.out);

  // The temporary directory's removal walks full paths; this one is too long for it.
  unlinkat(deep_fd, name.c_str(), 0);
  close(deep_fd);
}

// --- a bad line on an endless or huge stream ---

TEST(EvidenceLoading, BadLineOnAnEndlessPipeIsReportedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.log");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // 64 MiB takes the place of an endless stream. The bound lets a program that reads on past the
  // bad line finish and fail the check instead of hanging the test.
  constexpr std::size_t kMore = std::size_t{64} << 20;
  const std::string bad = "garbage\n";
  const std::string chunk = times(kLine, 600);
  pid_t writer = fork();
  if (writer == 0) {
    // Exits 0 when the reader went away before the stream's end.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = open(fifo.c_str(), O_WRONLY);
    // The exit codes tell the outcomes apart: 2 when even the bad line could not be written, 0
    // when a later write failed because the reader had gone, 1 when the whole 64 MiB was taken.
    if (write(fd, bad.data(), bad.size()) != static_cast<ssize_t>(bad.size())) _exit(2);
    for (std::size_t sent = 0; sent < kMore;) {
      // With SIGPIPE ignored, a write to a pipe without a reader returns -1 instead of killing the
      // child. A short write is fine, as only the number of bytes sent matters here.
      ssize_t n = write(fd, chunk.data(), chunk.size());
      if (n <= 0) _exit(0);
      sent += static_cast<std::size_t>(n);
    }
    _exit(1);
  }
  auto r = run_orvantil(dir.path(), {"pipe.log"});
  int writer_status = 0;
  waitpid(writer, &writer_status, 0);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "INFO: Lade Datei: pipe.log\n" + kTimestampError + "Logeintrag: garbage\n\n" +
                kRelease,
            r.out);
  // The exit code is defined only for a child that ended normally, so this has to hold before the
  // code is read.
  ASSERT_TRUE(WIFEXITED(writer_status));
  EXPECT_EQ(0, WEXITSTATUS(writer_status)) << "the stream was read past its bad line";
}

TEST(EvidenceLoading, BadLineInAGzipStreamAndTheDamageRule) {
  const std::string bad = "1.2.3.4 - - garbage\n";
  // The bad line brings its own line break and the added one makes the blank line after it. No
  // record count appears, since the run stops inside the file.
  const std::string report = "INFO: Dekomprimiere Datei: x.gz\n" + kTimestampError +
                             "Logeintrag: " + bad + "\n" + kRelease;
  // Holds 3 + 4 + 1 = 8 good lines around two bad ones. Only the 3 + 1 copies of kLine match a
  // rule, which gives the 8 records and 4 hits of the first case.
  const std::string text = times(kLine, 3) + bad + times(kQuietLine, 4) + bad + kLine;
  const std::string intact = test::gzip_of(text);
  // A gzip member ends in 8 bytes, a checksum and a length. Cutting them off leaves every line
  // readable while the stream still counts as incomplete.
  const std::string no_trailer = intact.substr(0, intact.size() - 8);
  // More than 4 MiB of line breaks between the bad line and the fault.
  const std::string far_fault = test::gzip_of(times(kLine, 3) + bad) +
                                times(test::gzip_of(std::string(1 << 20, '\n')), 5) + no_trailer;
  // The same bad line has two outcomes. It is skipped when damage turns up soon after it, and is
  // fatal when the stream is intact or the damage lies too far ahead. Concatenated gzip members
  // read as one stream, so the five members of 1 MiB put 5 MiB of line breaks in between, more
  // than the 4 MiB named above.
  expect_runs_on(
      "x.gz", {
                  {"fault within reach: bad lines are skipped, every other line loads", no_trailer,
                   gz_loaded("x.gz", 8) + gz_damaged("x.gz") + total_text(8) +
                       summary(8, "x.gz", 4) + kRelease,
                   0},
                  {"intact stream: the bad line is fatal", intact, report, 1},
                  {"fault beyond reach: the bad line is fatal", far_fault, report, 1},
              });
}

// --- virtual hosts ---

TEST(EvidenceLoading, VirtualHostLinesAreRejected) {
  TempDir dir;
  // The timestamp itself is well formed. It is the host name in front of the address that makes
  // the line unacceptable, and the message still speaks of the timestamp.
  const std::string vhost =
      "example.org 192.0.2.1 - - [31/Aug/2025:00:11:42 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" "
      "\"ua\"\n";
  dir.write("vhost.log", vhost);
  auto r = run_orvantil(dir.path(), {"vhost.log"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "INFO: Lade Datei: vhost.log\n" + kTimestampError + "Logeintrag: " + vhost +
                "\n" + kRelease,
            r.out);

  // A user name with a space also puts an extra word before the bracket, yet this line must load.
  // A check for virtual hosts therefore cannot simply count the words ahead of the timestamp.
  dir.write("user.log",
            "192.0.2.1 - bob smith [31/Aug/2025:00:11:42 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" "
            "\"ua\"\n");
  // Filtering by address also shows that the first field was read as the address although the user
  // field has two words.
  auto user = run_orvantil(dir.path(), {"user.log", "-f", "--ip=192.0.2.1"});
  EXPECT_EQ(0, user.status);
  EXPECT_NE(std::string::npos, user.out.find("Geladen: 1 Einträge\n"
                                             "Gefiltert: 1 Einträge entsprechen den Kriterien\n"));
}

// --- an input path that cannot be opened ---

TEST(EvidenceLoading, InputPathThatCannotBeOpenedFailsEveryMode) {
  // Common to the cases that name missing.log. The load total of 0 is printed even though the file
  // could not be opened.
  const std::string missing =
      "ERROR: Kann Datei 'missing.log' nicht öffnen!\n  -> Grund: Datei nicht gefunden (ENOENT)\n" +
      total_text(0);
  // Ends without the hint about -e and -i, which the filter report does print when a record has
  // matched.
  const std::string filter_report =
      "\nFILTER-ERGEBNISSE:\nGeladen: 0 Einträge\nGefiltert: 0 Einträge entsprechen den "
      "Kriterien\nVerdächtige Muster: 0 automatisch erkannt\n\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"missing.log"}, missing + summary(0, "missing.log", 0) + kRelease},
      {{"missing.log", "-f", "--status=200"}, missing + filter_report + kRelease},
      // No file, no name asked (the answer stays unread), no export line.
      {{"missing.log", "-e", "t"}, missing + kRelease},
      {{"missing.log", "-e"}, missing + kRelease},
      {{"missing.gz", "-e", "t"},
       "ERROR: Kann Datei 'missing.gz' nicht öffnen!\n  -> Grund: Datei nicht gefunden (ENOENT)\n" +
           total_text(0) + kRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    TempDir dir;
    // Every case gets "t" as its input. If a bare -e did ask for a name it would receive a usable
    // one, and the prompt and a t.csv would give it away.
    auto r = run_orvantil(dir.path(), c.args, "t\n");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kBanner + c.expected, r.out);
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.csv")));
  }
}

TEST(EvidenceLoading, UnreadableFileFailsButAnEmptyOneDoesNot) {
  TempDir dir;
  dir.write("locked.log", kLine);
  dir.write("empty.log", "");
  // Lets other users enter the directory, so that the mode of the file itself is what denies the
  // read.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  // A mode of 0 stops ordinary users only. Root passes over permission bits, so the expected
  // EACCES depends on the program running without that privilege.
  ASSERT_EQ(0, chmod(dir.file("locked.log").c_str(), 0));
  auto locked = run_orvantil(dir.path(), {"locked.log"}, "", true);
  EXPECT_EQ(1, locked.status);
  EXPECT_EQ(
      kBanner +
          "ERROR: Kann Datei 'locked.log' nicht öffnen!\n  -> Grund: Keine Berechtigung (EACCES)\n" +
          total_text(0) + summary(0, "locked.log", 0) + kRelease,
      locked.out);

  // An empty file opens and yields no records, which is a success. The summary matches that of a
  // failed open, and the difference lies in the status and the lines before it.
  auto empty = run_orvantil(dir.path(), {"empty.log"});
  EXPECT_EQ(0, empty.status);
  EXPECT_EQ(kBanner + loaded_file_text("empty.log", 0) + total_text(0) +
                summary(0, "empty.log", 0) + kRelease,
            empty.out);
}

// A file of a directory that cannot be opened: the reason follows the
// error, and the run still does all it can but ends with status 1. Both
// loaders (one thread, and a file per thread) keep the open's errno.
class UnopenedInAScan : public ::testing::Test {
 protected:
  // Both files are real and readable. The failure comes from the preloaded shim, which is told the
  // name and the errno, so the tests need no special permissions or broken disk.
  void SetUp() override {
    dir.write("logs/access.log", kLine);
    dir.write("logs/denied.log", kLine);
  }
  // The thread count is passed as text because it goes straight into the environment. The input is
  // what the program reads from stdin, which the console test needs.
  test::RunResult run(const std::vector<std::string>& args, int err, const char* threads,
                      const std::string& input = "") {
    test::RunSetup setup;
    setup.unsanitized = true;
    setup.stdin_text = input;
    setup.env = {std::string("LD_PRELOAD=") + test::open_fault_shim(), "OPEN_FAULT_NAME=denied.log",
                 "OPEN_FAULT_ERRNO=" + std::to_string(err),
                 std::string("ORVANTIL_THREADS=") + threads, "ORVANTIL_TEST_BLOCK_BYTES=4096"};
    return test::run_orvantil_with(dir.path(), args, setup);
  }
  // Covers the output from the banner to the grand total, the part that is the same in every mode.
  // Callers append what their mode prints. Two files are counted, but only access.log supplies a
  // record.
  std::string loaded(const std::string& reason) const {
    return kBanner +
           test::in_listing_order(dir.file("logs"),
                                  [&](const std::string& name) -> std::string {
                                    if (name == "access.log")
                                      return loaded_file_text("logs/access.log", 1);
                                    if (name == "denied.log")
                                      return "ERROR: Kann Datei 'logs/denied.log' nicht öffnen!\n"
                                             "  -> Grund: " +
                                             reason + "\n";
                                    return test::dot_entry_text(name);
                                  }) +
           files_done(2) + total_text(1);
  }
  TempDir dir;
};

TEST_F(UnopenedInAScan, ReasonFollowsTheErrorAndTheStatusIsOne) {
  struct Case {
    int err;
    const char* reason;
  };
  // The first four errors have a German text that names the constant. The last two have none and
  // fall back to the plain number, 1 for EPERM and 36 for ENAMETOOLONG on Linux.
  const Case cases[] = {
      {EACCES, "Keine Berechtigung (EACCES)"},
      {ENOENT, "Datei nicht gefunden (ENOENT)"},
      {ELOOP, "Zu viele Ebenen symbolischer Links (ELOOP)"},
      {EIO, "Ein-/Ausgabefehler (EIO)"},
      {EPERM, "Systemfehler 1"},
      {ENAMETOOLONG, "Systemfehler 36"},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.reason) + ", threads " + threads);
      auto r = run({"logs"}, c.err, threads);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(loaded(c.reason) + summary(1, "logs", 1) + kRelease, r.out);
    }
  }
}

TEST_F(UnopenedInAScan, EveryModeDoesItsWorkAndEndsWithStatusOne) {
  const std::string reason = "Keine Berechtigung (EACCES)";
  // The one record that loads has status 400, so this filter keeps it and the report also ends
  // with the hint.
  auto report = run({"logs", "-f", "--status=400"}, EACCES, "4");
  EXPECT_EQ(1, report.status);
  EXPECT_EQ(loaded(reason) +
                "\nFILTER-ERGEBNISSE:\nGeladen: 1 Einträge\nGefiltert: 1 Einträge entsprechen den "
                "Kriterien\nVerdächtige Muster: 1 automatisch erkannt\n\n"
                "Verwenden Sie -e für CSV-Export oder -i für interaktive Analyse.\n" +
                kRelease,
            report.out);

  // The export writes the records that did load.
  auto exported = run({"logs", "-e", "t"}, EACCES, "4");
  EXPECT_EQ(1, exported.status);
  EXPECT_EQ(loaded(reason) +
                "\nINFO: Schreibe Datei t.csv...\nINFO: 1 Logeinträge erfolgreich als "
                "Timesketch-kompatible CSV-Datei nach 't.csv' exportiert.\n" +
                kRelease,
            exported.out);
  const std::string csv = test::read_file(dir.file("t.csv"));
  // Two line breaks are the header and one row.
  EXPECT_EQ(2, std::count(csv.begin(), csv.end(), '\n')) << csv;

  // The console runs as ever; its end, by menu or by q, has status 1.
  for (const char* input : {"4\n", "q\n"}) {
    auto console = run({"logs", "-i"}, EACCES, "1", input);
    EXPECT_EQ(1, console.status) << input;
    // Only the start and the end of the output are compared, as the menu's own text stands between
    // them.
    EXPECT_EQ(loaded(reason), console.out.substr(0, loaded(reason).size()));
    EXPECT_TRUE(console.out.ends_with(kRelease)) << console.out;
  }
}

// --- names and lines shown on the terminal ---

TEST(EvidenceLoading, NamesWithControlBytesAreEscaped) {
  TempDir dir;
  const std::string logs = dir.path() + "/logs";
  // Printed raw, the line break in this name would produce a line that looks like one of the
  // program's own messages.
  const std::string forged = "x.log\nINFO: Erfolgreich 999 Einträge insgesamt geladen.";
  dir.write("logs/" + forged, kLine);
  // The four names lead to different messages: a loaded log, a loaded archive, a skipped error log
  // and a damaged archive. Each of them has to escape the name on its own path.
  dir.write("logs/old\x1b[2J.gz", test::gzip_of(kLine));
  dir.write("logs/error\x1b]0;owned\x07.log", "ignored\n");
  dir.write("logs/junk.gz\x7f", "not gzip\n");
  std::string expected =
      kBanner + test::in_listing_order(logs, [](const std::string& name) -> std::string {
        // The first letters of the four names differ, so one character is enough to tell them
        // apart.
        if (name[0] == 'x') {
          return loaded_file_text(
              "logs/x.log\\x0AINFO: Erfolgreich 999 Einträge insgesamt geladen.", 1);
        }
        if (name[0] == 'o') return gz_loaded("logs/old\\x1B[2J.gz", 1);
        if (name[0] == 'e') {
          return "WARNING: Überspringe Datei error\\x1B]0;owned\\x07.log, vermutlich Errorlog\n"
                 "INFO: Error-Logs werden in dieser Version nicht unterstützt.\n";
        }
        if (name[0] == 'j') {
          return gz_loaded("logs/junk.gz\\x7F", 0) + gz_damaged("logs/junk.gz\\x7F");
        }
        return test::dot_entry_text(name);
      });
  // The skipped error log is not counted, while junk.gz is counted but adds no record. Neither
  // that damage nor the skipped file raises the status above 0.
  expected += files_done(3) + total_text(2) + summary(2, "logs", 2) + kRelease;
  auto r = run_orvantil(dir.path(), {"logs"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, r.out);

  dir.write("tab\there.log", kLine);
  auto single = run_orvantil(dir.path(), {"tab\there.log", "-v"});
  // Searches for fragments because -v prints further lines. A tab is escaped like other control
  // bytes, even though it would do a terminal no harm.
  EXPECT_NE(std::string::npos, single.out.find("DEBUG: Einzelne Datei erkannt: tab\\x09here.log\n"
                                               "INFO: Lade Datei: tab\\x09here.log\n"));
  EXPECT_NE(std::string::npos, single.out.find("Geladen: 1 Einträge aus tab\\x09here.log\n"));
  auto missing = run_orvantil(dir.path(), {"no\x1b.log"});
  EXPECT_NE(std::string::npos, missing.out.find("ERROR: Kann Datei 'no\\x1B.log' nicht öffnen!\n"
                                                "  -> Grund: Datei nicht gefunden (ENOENT)\n"));
}

TEST(EvidenceLoading, RejectedLineIsEscapedAndCut) {
  // The cut is made at 8191 bytes of the original line, before escaping. In the last case 8191
  // bytes of 0x01 become 8191 * 4 = 32764 visible characters followed by " ...", while exactly
  // 8191 plain bytes are shown without the mark.
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"control bytes", "\x1b[2J\x07junk\r\n", "\\x1B[2J\\x07junk\\x0D\n"},
      {"8191 bytes are shown whole", std::string(8191, 'A') + "\n", std::string(8191, 'A') + "\n"},
      {"longer lines are cut", std::string(9000, 'A') + "\n", std::string(8191, 'A') + " ...\n"},
      {"the cut counts bytes, not escapes", std::string(8192, '\x01') + "\n",
       times("\\x01", 8191) + " ...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good line comes first, so the rejected one is not the first in the file, and the record
    // already read does not show up in the output.
    auto r = run_on_file("access.log", kLine + c.line);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kBanner + "INFO: Lade Datei: access.log\n" + kTimestampError +
                  "Logeintrag: " + c.shown + "\n" + kRelease,
              r.out);
  }
}

}  // namespace
}  // namespace orvantil
