// The console at a real terminal: the binary on a pseudo-terminal, keys as
// a terminal sends them. Line editing, history and Ctrl-C exist only there;
// piped input is pinned by the transcripts of interactive_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/console_log.h"
#include "support/pty_run.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBackspace;
using test::kCtrlC;
using test::kCtrlD;
using test::kDown;
using test::kEnd;
using test::kEnter;
using test::kHome;
using test::kLeft;
using test::kUp;
using test::PtyRun;
using test::PtyTerminal;
using test::TempDir;

const std::string& kLog = test::kConsoleLog;

const char* const kMenuPrompt = "Auswahl: ";
const char* const kUserAgentPrompt =
    "User-Agent Suchtext eingeben (z.B. 'chrome', 'bot', 'scanner'): ";
const std::string kQuitTail = "Programmende\n\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n";

std::string times(const std::string& key, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += key;
  return out;
}

// The line editor is what these tests drive; a build without it reads the
// terminal's own lines (pinned by CtrlCAtAPromptWithStandardOutputElsewhere).
#ifdef ORVANTIL_HAVE_LIBEDIT
#define SKIP_WITHOUT_LINE_EDITOR()
#else
#define SKIP_WITHOUT_LINE_EDITOR() GTEST_SKIP() << "built without libedit"
#endif

void wait_for_prompt(PtyRun& run, std::string_view prompt) {
  ASSERT_TRUE(run.wait_for(prompt)) << "no prompt \"" << prompt << "\" in:\n" << run.text();
  ASSERT_TRUE(run.wait_for_editor()) << "no line editor at \"" << prompt << "\"";
}

// Answers one prompt: waits for it, then types keys and Enter.
void answer(PtyRun& run, std::string_view prompt, const std::string& keys) {
  wait_for_prompt(run, prompt);
  run.send(keys);
  run.send(kEnter);
}

// From the first main menu to the user-agent prompt of the add menu.
void open_user_agent_dialogue(PtyRun& run) {
  answer(run, kMenuPrompt, "1");  // filter management
  answer(run, kMenuPrompt, "1");  // add
  answer(run, kMenuPrompt, "4");  // user agent
}

void add_user_agent_filter(PtyRun& run, const std::string& keys, const char* mode) {
  open_user_agent_dialogue(run);
  answer(run, kUserAgentPrompt, keys);
  answer(run, kMenuPrompt, mode);
}

struct EditCase {
  const char* name;
  std::string keys;  // typed at the user-agent prompt
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class LineEditingTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditingTest, EditedTextBecomesTheFilter) {
  SKIP_WITHOUT_LINE_EDITOR();
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  add_user_agent_filter(run, GetParam().keys, "1");
  ASSERT_TRUE(run.wait_for("User-Agent Filter hinzugefügt. Gesamt: 1\n"));
  answer(run, kMenuPrompt, "q");
  EXPECT_EQ(0, run.finish());
  const std::string& screen = run.text();
  EXPECT_NE(std::string::npos, screen.find("1. Einschließen (nur User-Agents mit 'curl/8.5.0')\n"));
  EXPECT_NE(std::string::npos, screen.find("\n      -f --useragent=curl/8.5.0 \n"));
  EXPECT_NE(std::string::npos, screen.find("    2 von 6 Einträgen entsprechen den Filtern\n"));
  EXPECT_EQ(std::string::npos, screen.find("\\x1B")) << "an escape byte reached the filter";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditingTest,
    ::testing::Values(
        EditCase{"left_arrow_inserts_inside", "crl/8.5.0" + times(kLeft, 8) + "u"},
        EditCase{"home_and_end", "url/8.5" + kHome + "c" + kEnd + ".0"},
        EditCase{"ctrl_a_and_ctrl_e",
                 "url/8.5\x01"
                 "c\x05"
                 ".0"},
        EditCase{"backspace", "curX" + kBackspace + "l/8.5.0"},
        EditCase{"ctrl_k_cuts_to_the_end", "curl/8.5.0/9" + times(kLeft, 2) + "\x0b"},
        EditCase{"ctrl_u_cuts_to_the_start", "botcurl/8.5.0" + times(kLeft, 10) + "\x15"},
        EditCase{"ctrl_w_cuts_the_last_word",
                 "curl/abc\x17"
                 "8.5.0"},
        // Down after Up brings the line back; a Down there after
        // more typing keeps that too, as in the shell.
        EditCase{"down_keeps_the_typed_line", "curl/8.5" + kUp + kDown + ".0" + kDown}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Terminal, UpArrowRecallsThePreviousInput) {
  SKIP_WITHOUT_LINE_EDITOR();
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  open_user_agent_dialogue(run);
  answer(run, kUserAgentPrompt, "curl/8.5.0");
  // At the type question the recalled line is the user agent, no number.
  answer(run, kMenuPrompt, kUp);
  ASSERT_TRUE(run.wait_for("ERROR: 'curl/8.5.0' ist keine gültige Zahl. Bitte erneut versuchen.\n"))
      << run.text();
  answer(run, kMenuPrompt, "1");
  ASSERT_TRUE(run.wait_for("User-Agent Filter hinzugefügt. Gesamt: 1\n")) << run.text();
  answer(run, kMenuPrompt, "q");
  EXPECT_EQ(0, run.finish());
}

struct PromptCtrlCCase {
  const char* name;
  const char* filter;   // added as a user-agent filter first, or nullptr
  std::string printed;  // after the half-typed answer, before "Programmende"
};

void PrintTo(const PromptCtrlCCase& c, std::ostream* os) { *os << c.name; }

class CtrlCAtAPromptTest : public ::testing::TestWithParam<PromptCtrlCCase> {};

TEST_P(CtrlCAtAPromptTest, PrintsTheFilterLineAndEndsAsQ) {
  SKIP_WITHOUT_LINE_EDITOR();
  const PromptCtrlCCase& c = GetParam();
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  if (c.filter) {
    add_user_agent_filter(run, c.filter, "1");
    ASSERT_TRUE(run.wait_for("User-Agent Filter hinzugefügt. Gesamt: 1\n"));
  }
  wait_for_prompt(run, kMenuPrompt);
  run.send("half-typed");
  ASSERT_TRUE(run.wait_for("half-typed"));
  run.send(kCtrlC);
  EXPECT_EQ(0, run.finish());
  EXPECT_EQ(c.printed + kQuitTail, run.text_after_match());
}

INSTANTIATE_TEST_SUITE_P(Filters, CtrlCAtAPromptTest,
                         ::testing::Values(PromptCtrlCCase{"with_a_filter", "curl/8.5.0",
                                                           "\n-f --useragent=curl/8.5.0 \n"},
                                           PromptCtrlCCase{"without_filters", nullptr, "\n"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Ctrl-C inside a dialogue does what q does there: the step is cancelled
// and the menu comes back, exactly as after a typed q.
struct DialogueCase {
  const char* name;
  // Prompts and their answers from the main menu to the prompt.
  std::vector<std::pair<const char*, std::string>> path;
  const char* prompt;
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class CtrlCInADialogueTest : public ::testing::TestWithParam<DialogueCase> {};

// Types text and waits until the editor has shown it: a Ctrl-C makes the
// terminal drop whatever it still holds.
void type_shown(PtyRun& run, const std::string& text) {
  run.send(text);
  ASSERT_TRUE(run.wait_for(text)) << run.text();
}

// What the run shows after the prompt, where it typed "half" and Ctrl-C
// or answered q.
std::string after_prompt(const DialogueCase& c, bool ctrl_c, int* status) {
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  for (const auto& [prompt, keys_before] : c.path) answer(run, prompt, keys_before);
  wait_for_prompt(run, c.prompt);
  const std::size_t at = run.text().size() - run.text_after_match().size();
  if (ctrl_c) {
    type_shown(run, "half");
    run.send(kCtrlC);
  } else {
    run.send("q" + kEnter);
  }
  answer(run, kMenuPrompt, "q");
  *status = run.finish();
  return run.text().substr(at);
}

TEST_P(CtrlCInADialogueTest, CancelsTheStepAsQDoes) {
  SKIP_WITHOUT_LINE_EDITOR();
  const DialogueCase& c = GetParam();
  int by_ctrl_c = -1, by_q = -1;
  std::string ctrl_c = after_prompt(c, true, &by_ctrl_c);
  std::string q = after_prompt(c, false, &by_q);
  EXPECT_EQ(0, by_ctrl_c);
  EXPECT_EQ(0, by_q);
  // The editor may draw the line again as it goes; what follows the answer counts.
  const std::size_t half = ctrl_c.find("half\n"), typed_q = q.find("q\n");
  ASSERT_NE(std::string::npos, half) << ctrl_c;
  ASSERT_NE(std::string::npos, typed_q) << q;
  EXPECT_EQ(q.substr(typed_q + 2), ctrl_c.substr(half + 5));
  EXPECT_NE(std::string::npos, ctrl_c.find("\nFILTER HINZUFÜGEN\n")) << "not back at the menu";
  EXPECT_EQ(std::string::npos, ctrl_c.find("-f --")) << "the run ended";
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, CtrlCInADialogueTest,
    ::testing::Values(DialogueCase{"user_agent",
                                   {{kMenuPrompt, "1"}, {kMenuPrompt, "1"}, {kMenuPrompt, "4"}},
                                   kUserAgentPrompt},
                      DialogueCase{"time_range_month",
                                   {{kMenuPrompt, "1"},
                                    {kMenuPrompt, "1"},
                                    {kMenuPrompt, "3"},
                                    {"Jahr (z.B. 2025): ", "2025"}},
                                   "Monat (1-12): "},
                      DialogueCase{"include_or_exclude",
                                   {{kMenuPrompt, "1"},
                                    {kMenuPrompt, "1"},
                                    {kMenuPrompt, "4"},
                                    {kUserAgentPrompt, "curl"}},
                                   kMenuPrompt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// At the export's name q is a name: Ctrl-C cancels the export instead, and
// no file is written.
TEST(Terminal, CtrlCAtTheExportNameWritesNothing) {
  SKIP_WITHOUT_LINE_EDITOR();
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  answer(run, kMenuPrompt, "3");
  wait_for_prompt(run, "Dateiname für Timesketch-Export eingeben (ohne .csv): ");
  type_shown(run, "timeline");
  run.send(kCtrlC);
  ASSERT_TRUE(run.wait_for("\n\nPREVIEW:\n")) << run.text();
  answer(run, kMenuPrompt, "q");
  EXPECT_EQ(0, run.finish());
  EXPECT_NE(0, access(dir.file("timeline.csv").c_str(), F_OK));
  EXPECT_NE(0, access(dir.file("q.csv").c_str(), F_OK));
}

// Ctrl-D ends the run quietly wherever it comes, and what ends it starts a
// line of its own after the editor's "^D".
TEST(Terminal, CtrlDEndsQuietlyAtAMenuAndAtAValuePrompt) {
  SKIP_WITHOUT_LINE_EDITOR();
  for (const bool in_dialogue : {false, true}) {
    TempDir dir;
    dir.write("access.log", kLog);
    PtyRun run(dir.path(), {"access.log", "-i"});
    if (in_dialogue) open_user_agent_dialogue(run);
    const char* prompt = in_dialogue ? kUserAgentPrompt : kMenuPrompt;
    wait_for_prompt(run, prompt);
    run.send(kCtrlD);
    EXPECT_EQ(0, run.finish());
    EXPECT_EQ("^D\n" + kQuitTail, run.text_after_match()) << prompt;
  }
}

// Answers typed ahead in one piece (a paste) are taken line by line.
TEST(Terminal, PastedAnswersAreTakenLineByLine) {
  SKIP_WITHOUT_LINE_EDITOR();
  TempDir dir;
  dir.write("access.log", kLog);
  PtyRun run(dir.path(), {"access.log", "-i"});
  wait_for_prompt(run, kMenuPrompt);
  run.send("1\r1\r4\rcurl/8.5.0\r1\r");
  ASSERT_TRUE(run.wait_for("User-Agent Filter hinzugefügt. Gesamt: 1\n")) << run.text();
  answer(run, kMenuPrompt, "q");
  EXPECT_EQ(0, run.finish());
  EXPECT_NE(std::string::npos, run.text().find("    2 von 6 Einträgen entsprechen den Filtern\n"));
}

// Typed bytes reach the filter as they are, also those that are no UTF-8:
// each of these user agents is matched by its own bytes alone. "x\xC3\xBFy"
// (twice) is what 0xFF would turn into if it were taken for a character.
std::string raw_agents_log() {
  std::string log;
  for (const char* agent : {"x\xFFy", "x\xC3\xBFy", "x\xC3\xBFy",
                            "a\xC3\x41"
                            "b",
                            "M\xE4rz"}) {
    log += "10.0.0.9 - - [31/Aug/2025:08:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"" +
           std::string(agent) + "\" \"-\"\n";
  }
  return log;
}

// A Latin-1 locale built for the test, or "" where the system cannot build one.
const std::string& latin1_locale_path() {
  static const std::string path = [] {
    static TempDir dir;
    std::string command = "localedef -i de_DE -f ISO-8859-1 " + dir.path() +
                          "/de_DE.ISO-8859-1 > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? dir.path() : std::string();
  }();
  return path;
}

struct RawCase {
  const char* name;
  std::string typed;
  const char* locale;
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawBytesTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawBytesTest, ReachTheFilterUnchanged) {
  const RawCase& c = GetParam();
  PtyTerminal terminal;
  terminal.locale = c.locale;
  const bool latin1 = terminal.locale == "de_DE.ISO-8859-1";
  if (latin1) {
    terminal.locpath = latin1_locale_path();
    if (terminal.locpath.empty()) GTEST_SKIP() << "localedef cannot build a Latin-1 locale";
  } else {
    SKIP_WITHOUT_LINE_EDITOR();
  }
  TempDir dir;
  dir.write("access.log", raw_agents_log());
  PtyRun run(dir.path(), {"access.log", "-i"}, "", terminal);
  if (latin1) {
    // Plain reading: the terminal keeps the lines until they are read.
    run.send("1\r1\r4\r" + c.typed + "\r1\rq\r");
  } else {
    open_user_agent_dialogue(run);
    answer(run, kUserAgentPrompt, c.typed);
    answer(run, kMenuPrompt, "1");
    answer(run, kMenuPrompt, "q");
  }
  EXPECT_EQ(0, run.finish());
  const std::string& screen = run.text();
  EXPECT_NE(std::string::npos,
            screen.find("1. Einschließen (nur User-Agents mit '" + c.typed + "')\n"))
      << screen.substr(screen.size() > 3000 ? screen.size() - 3000 : 0);
  EXPECT_NE(std::string::npos, screen.find("    1 von 5 Einträgen entsprechen den Filtern\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RawBytesTest,
    ::testing::Values(RawCase{"ff_in_utf8", "\xFF", "C.UTF-8"},
                      RawCase{"lead_byte_then_ascii_in_utf8", "\xC3\x41", "C.UTF-8"},
                      RawCase{"latin1_umlaut_in_utf8", "M\xE4", "C.UTF-8"},
                      RawCase{"ff_in_c", "\xFF", "C"},
                      RawCase{"ff_in_latin1", "\xFF", "de_DE.ISO-8859-1"},
                      RawCase{"lead_byte_then_ascii_in_latin1", "\xC3\x41", "de_DE.ISO-8859-1"},
                      RawCase{"latin1_umlaut_in_latin1", "M\xE4", "de_DE.ISO-8859-1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The terminal takes only so much output before the program waits for it
// to be read, so a listing of 5000 rows is still running when Ctrl-C comes.
TEST(Terminal, CtrlCStopsAListingAndReturnsToItsMenu) {
  SKIP_WITHOUT_LINE_EDITOR();
  TempDir dir;
  dir.write("access.log", test::repeated_log(5000));
  PtyRun run(dir.path(), {"access.log", "-i"});
  answer(run, kMenuPrompt, "2");  // data view
  answer(run, kMenuPrompt, "1");  // all records
  answer(run, kMenuPrompt, "1");  // yes, all 5000
  ASSERT_TRUE(run.wait_for("\nLOGDATEN:"));
  ASSERT_TRUE(run.wait_for("10.0.0.1         | GET     | /index.html"));
  run.send(kCtrlC);
  ASSERT_TRUE(run.wait_for("\nAnzeige abgebrochen.\n")) << run.text().substr(0, 4000);
  answer(run, kMenuPrompt, "q");
  EXPECT_EQ(0, run.finish());
  const std::string& screen = run.text();
  EXPECT_EQ(std::string::npos, screen.find("Insgesamt 5000 Einträge gefunden."));
  // Directly the data view menu again, without the status screen.
  EXPECT_NE(std::string::npos,
            screen.find("\nAnzeige abgebrochen.\n\nDATEN ANZEIGEN UND EXPORTIEREN\n"
                        "Verfügbare Einträge: 5000 (gefiltert von 5000)\n"));
  // The store grew by a tenth at a time from 1000 records to 5046.
  EXPECT_EQ("q\nProgrammende\n\nDEBUG: 45535104 Bytes Speicher werden freigegeben\n",
            run.text_after_match());
}

// The writing end of a named pipe that the binary reads as its log, so a
// test decides when the load may go on and when it ends.
class LogPipe {
 public:
  explicit LogPipe(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) std::abort();
  }
  ~LogPipe() { close_end(); }

  // Opens as soon as the binary that run drives has opened its end.
  bool open_end(PtyRun& run) {
    for (int tries = 0; fd_ < 0; ++tries) {
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) break;
      if (errno != ENXIO || tries > PtyRun::kLimitMs) return false;
      run.wait_for("\x01never printed", 1);  // reads the terminal meanwhile
    }
    return fcntl(fd_, F_SETFL, 0) == 0;  // blocking from here on
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void close_end() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string many_lines(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += kLog;
  return out;
}

// Standard input a terminal, standard output a file: no line editor, but a
// Ctrl-C still ends the wait at a prompt. The answers are typed ahead, as a
// terminal keeps them until they are read.
TEST(Terminal, CtrlCAtAPromptWithStandardOutputElsewhere) {
  TempDir dir;
  dir.write("access.log", kLog);
  const std::string out = dir.file("stdout");
  PtyRun run(dir.path(), {"access.log", "-i"}, out);
  run.send("1\r1\r4\rcurl/8.5.0\r1\r");
  const std::string added = "User-Agent Filter hinzugefügt. Gesamt: 1\n";
  const std::string waiting = "Navigation: [b]Zurück [m]Hauptmenü [q]Beenden\nAuswahl: ";
  for (int tries = 0;; ++tries) {
    std::string text = test::read_file(out);
    std::size_t at = text.find(added);
    if (at != std::string::npos && text.find(waiting, at) != std::string::npos) break;
    ASSERT_LT(tries, PtyRun::kLimitMs) << text;
    run.wait_for("\x01never printed", 1);  // reads the terminal meanwhile
  }
  run.send(kCtrlC);
  EXPECT_EQ(0, run.finish());
  const std::string text = test::read_file(out);
  const std::string tail = waiting + "\n-f --useragent=curl/8.5.0 \n" + kQuitTail;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
}

TEST(Terminal, CtrlCWhileLoadingKeepsItsDefault) {
  TempDir dir;
  LogPipe log(dir.file("access.log"));
  PtyRun run(dir.path(), {"access.log", "-i"});
  ASSERT_TRUE(log.open_end(run));
  log.write_all(kLog);
  ASSERT_TRUE(run.wait_for("INFO: Lade Datei: access.log\n"));
  run.send(test::kCtrlC);
  EXPECT_EQ(128 + SIGINT, run.finish());
}

// Standard error on a terminal shows the progress line; standard output is
// the same bytes as in a run whose standard error is a pipe, which stays empty.
TEST(LoadProgress, OnlyOnATerminalAndNeverOnStandardOutput) {
  TempDir dir;
  const std::string chunk = many_lines(std::size_t{64} * 1024);
  std::string sent;
  std::string pty_stdout;
  {
    LogPipe log(dir.file("access.log"));
    PtyRun run(dir.path(), {"access.log"}, dir.file("stdout"));
    ASSERT_TRUE(log.open_end(run));
    // The line comes half a second into the load; feed until it shows.
    while (!run.wait_for("Lade access.log: ", 20)) {
      ASSERT_LT(sent.size(), std::size_t{64} << 20) << "no progress line";
      log.write_all(chunk);
      sent += chunk;
    }
    log.close_end();
    EXPECT_EQ(0, run.finish());
    const std::string& screen = run.raw();
    EXPECT_EQ(0u, screen.find("\rLade access.log: "));
    EXPECT_NE(std::string::npos, screen.find(" gelesen, "));  // a pipe has no size
    EXPECT_NE(std::string::npos, screen.find(" Einträge\033[K"));
    const std::string erased = "\r\033[K";
    ASSERT_GE(screen.size(), erased.size());
    EXPECT_EQ(erased, screen.substr(screen.size() - erased.size())) << "the line stayed";
    pty_stdout = test::read_file(dir.file("stdout"));
  }
  unlink(dir.file("access.log").c_str());
  dir.write("access.log", sent);
  test::RunResult piped = test::run_orvantil(dir.path(), {"access.log"});
  EXPECT_EQ(0, piped.status);
  EXPECT_EQ("", piped.err);
  EXPECT_EQ(piped.out, pty_stdout);
  EXPECT_NE(std::string::npos, piped.out.find("Einträge aus dieser Datei geladen."));
}

// Columns a text takes at the terminal: the CJK characters of these names
// (three-byte UTF-8 led by 0xE4 to 0xE9) take two, every other character one.
std::size_t terminal_columns(std::string_view text) {
  std::size_t columns = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    columns += c >= 0xE4 && c <= 0xE9 ? 2 : 1;
  }
  return columns;
}

// On a narrow terminal every drawing of the progress line stays within one
// row, wide characters in the name included, so a redraw leaves no rows in
// the scroll-back.
TEST(LoadProgress, EachDrawingFitsANarrowTerminal) {
  for (const int columns : {30, 40}) {
    for (const char* name : {"access.log", "访问日志访问日志.log"}) {
      TempDir dir;
      LogPipe log(dir.file(name));
      PtyTerminal terminal;
      terminal.columns = columns;
      PtyRun run(dir.path(), {name}, dir.file("stdout"), terminal);
      ASSERT_TRUE(log.open_end(run));
      const std::string chunk = many_lines(std::size_t{64} * 1024);
      std::size_t sent = 0;
      while (!run.wait_for("\033[K", 20)) {
        ASSERT_LT(sent, std::size_t{64} << 20) << "no progress line";
        log.write_all(chunk);
        sent += chunk.size();
      }
      log.close_end();
      EXPECT_EQ(0, run.finish());
      const std::string& screen = run.raw();
      std::size_t drawings = 0;
      for (std::size_t at = screen.find('\r'); at != std::string::npos;
           at = screen.find('\r', at + 1)) {
        const std::size_t end = screen.find("\033[K", at);
        ASSERT_NE(std::string::npos, end);
        const std::string line = screen.substr(at + 1, end - at - 1);
        EXPECT_LT(terminal_columns(line), static_cast<std::size_t>(columns))
            << columns << " columns: " << line;
        drawings += !line.empty();
      }
      EXPECT_GT(drawings, 0u) << columns << " columns, " << name;
    }
  }
}

}  // namespace
}  // namespace orvantil
