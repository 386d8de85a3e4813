// The built binary on a pseudo-terminal, driven as a user at a terminal
// drives it: keys in, the terminal's text out. Nothing waits for a fixed
// time: every wait is for a text, with a generous limit.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvantil::test {

// Keys as a terminal sends them.
inline const std::string kEnter = "\r";
inline const std::string kCtrlC = "\x03";
inline const std::string kLeft = "\033[D";
inline const std::string kUp = "\033[A";
inline const std::string kDown = "\033[B";
inline const std::string kCtrlD = "\x04";
inline const std::string kHome = "\033[H";
inline const std::string kEnd = "\033[F";
inline const std::string kBackspace = "\x7f";

// The terminal a run gets: its width and the locale (LC_ALL), with
// LOCPATH when the locale was built for the test.
struct PtyTerminal {
  int columns = 120;
  std::string locale = "C";
  std::string locpath;
};

class PtyRun {
 public:
  // Long enough for a sanitizer build on a loaded machine; a passing run
  // never waits this long.
  static constexpr int kLimitMs = 30000;

  // Starts the binary in dir with args (argv[0] "orvantil") on a terminal
  // of 40 rows (120 columns and LC_ALL=C unless terminal says otherwise)
  // under TZ=UTC, TERM=xterm and a HOME of its own. With stdout_path,
  // standard output goes to that file instead and only standard input and
  // standard error are the terminal.
  PtyRun(const std::string& dir, const std::vector<std::string>& args,
         const std::string& stdout_path = "", const PtyTerminal& terminal = {});
  ~PtyRun();  // kills the process if it still runs
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  void send(std::string_view keys);

  // Reads until text appears in text() after the end of the previous
  // match; false if the output ends or nothing matches within limit_ms.
  bool wait_for(std::string_view text, int limit_ms = kLimitMs);

  // After a prompt has appeared: waits until the line editor reads the
  // terminal key by key, so that keys sent now are edited and not echoed
  // by the terminal first. False if that does not happen within the limit.
  bool wait_for_editor();

  // Reads to the end of the output; the exit status, or 128 + the signal
  // that ended the process.
  int finish();

  // Everything read so far without the terminal's carriage returns, so its
  // "\r\n" reads "\n"; waits match in this text.
  const std::string& text() const { return text_; }
  // Everything read so far, byte for byte.
  const std::string& raw() const { return raw_; }
  // What text() holds after the end of the last match.
  std::string text_after_match() const;

 private:
  bool read_some(int timeout_ms);  // false at the end of the output

  pid_t pid_ = -1;
  int master_ = -1;
  std::string raw_, text_;
  std::size_t matched_end_ = 0;  // in text_
  std::string home_;
};

}  // namespace orvantil::test
