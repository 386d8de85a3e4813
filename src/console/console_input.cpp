#include "console/console_input.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#ifdef ORVANTIL_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

#include "base/diagnostics.h"
#include "base/text_util.h"
#include "console/console_interrupt.h"
#include "filter/filter_summary.h"
#include "report/csv_export.h"
#include "report/interruption.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

constexpr int MENU_TOKEN_LIMIT = 5;
constexpr int INTEGER_TOKEN_LIMIT = 49;
constexpr const char* kInvalidInput = "ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n";

bool is_token_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space (line breaks included, so empty lines are passed over
// silently), then stores up to limit characters of one token in buf and
// terminates it. Without count_rest, reading stops there and the rest of a
// longer token stays unread; with it, the rest is read and counted but not
// stored. Returns the length read, -1 when the input ended before a token.
// The white space that ended the token stays unread.
long read_token(char* buf, long limit, bool count_rest) {
  std::fflush(stdout);
  int c;
  do {
    c = console_getc();
  } while (c != EOF && is_token_space(c));
  if (c == EOF) {
    buf[0] = '\0';
    return -1;
  }
  long length = 0;
  while (c != EOF && !is_token_space(c)) {
    if (length < limit) {
      buf[length] = static_cast<char>(c);
    } else if (!count_rest) {
      console_ungetc(c);
      break;
    }
    ++length;
    c = console_getc();
  }
  if (c != EOF && is_token_space(c)) console_ungetc(c);
  buf[length < limit ? length : limit] = '\0';
  return length;
}

// The navigation code of a one-letter token, or 0.
int navigation_code(const char* token) {
  if (token[0] == '\0' || token[1] != '\0') return 0;
  switch (token[0]) {
    case 'b':
    case 'B': return NAV_BACK;
    case 'm':
    case 'M': return NAV_MAIN_MENU;
    case 'q':
    case 'Q': return NAV_QUIT;
    default: return 0;
  }
}

bool typed_at_a_terminal();
bool answer_was_interrupted();

// A value reader that meets the end of input can never get its value. At a
// terminal that end is the user's Ctrl-D, which ends quietly as at a menu.
[[noreturn]] void input_ended() {
  if (!typed_at_a_terminal()) std::fputs(kInvalidInput, stdout);
  quit_program();
}

}  // namespace

void clear_input_buffer() {
  std::fflush(stdout);
  int c;
  do {
    c = console_getc();
  } while (c != EOF && c != '\n');
}

int read_menu_input() {
  char token[MENU_TOKEN_LIMIT + 1];
  long length = read_token(token, MENU_TOKEN_LIMIT, false);
  clear_input_buffer();
  if (length < 0) return NAV_QUIT;
  if (int nav = navigation_code(token)) return nav;
  char* end;
  long value = std::strtol(token, &end, 10);
  if (end == token || *end != '\0' || value < 0 || value > 999) return NAV_INVALID;
  return static_cast<int>(value);
}

int handle_menu_shortcuts(int code) {
  if (code == NAV_QUIT) quit_program();
  return code;
}

int safe_read_integer(const char* prompt, int min, int max) {
  char token[INTEGER_TOKEN_LIMIT + 1];
  for (;;) {
    console_prompt(prompt);
    long length = read_token(token, INTEGER_TOKEN_LIMIT, false);
    clear_input_buffer();
    if (length < 0) input_ended();
    if (int nav = navigation_code(token)) return nav;
    std::string_view typed(token, static_cast<std::size_t>(length));
    char* end;
    long long value = std::strtoll(token, &end, 10);
    // A NUL byte ends the number for strtoll but not the token.
    if (end == token || end != typed.data() + typed.size()) {
      std::string escaped;
      std::string_view shown = escape_control(typed, &escaped);
      std::printf("ERROR: '%.*s' ist keine gültige Zahl. Bitte erneut versuchen.\n",
                  static_cast<int>(shown.size()), shown.data());
      continue;
    }
    // strtoll saturates, so a number beyond long long still fails here.
    if (value < min || value > max) {
      std::printf("ERROR: Wert muss zwischen %d und %d liegen. Bitte erneut versuchen.\n", min,
                  max);
      continue;
    }
    return static_cast<int>(value);
  }
}

int safe_read_string(const char* prompt, char* buffer, int size) {
  for (;;) {
    console_prompt(prompt);
    long length = read_token(buffer, size > 1 ? size - 1 : 0, true);
    clear_input_buffer();
    if (length < 0) input_ended();
    if (length >= size - 1) {
      std::fputs("ERROR: Eingabe zu lang. Bitte erneut versuchen.\n", stdout);
      continue;
    }
    // A NUL would cut the stored text short, an arrow key would store its
    // escape sequence: neither is a value anyone meant to type.
    if (has_control_byte({buffer, static_cast<std::size_t>(length)})) {
      std::fputs(kInvalidInput, stdout);
      continue;
    }
    if (int nav = navigation_code(buffer)) return nav;
    return 0;
  }
}

bool read_export_name(std::string* name) {
  console_prompt("Dateiname für Timesketch-Export eingeben (ohne .csv): ");
  char word[EXPORT_NAME_LIMIT + 1];
  long length = read_token(word, EXPORT_NAME_LIMIT, false);
  // A Ctrl-C at the name cancels the export: "q" is a name here.
  if (answer_was_interrupted()) {
    clear_input_buffer();
    return false;
  }
  if (length < 0) {
    std::fputs("ERROR: Ungültiger Dateiname!\n", stdout);
    clear_input_buffer();
    return false;
  }
  name->assign(word, static_cast<std::size_t>(length));
  return true;
}

void quit_program() {
  // A Ctrl-C that ends the run keeps the filters for the next one.
  if (answer_was_interrupted()) print_filter_args();
  std::fputs("Programmende\n", stdout);
  cleanup_memory();
  end_process(0);
}

// --- where the bytes come from ---

namespace {

// Piped input goes through stdio untouched. A terminal's lines are read
// past stdio, so that a Ctrl-C wakes the wait: edited by libedit when
// standard output is a terminal too, else as the terminal delivers them.
enum class Source { undecided, stdio, terminal, editor };

// The line being handed out: the terminal's, or the "q" that a Ctrl-C typed.
struct EditedLine {
  std::string text;              // with its line break
  std::size_t next = 0;          // first byte not yet handed out
  bool ended = false;            // Ctrl-D or a closed terminal: end of input from now on
  const char* prompt = nullptr;  // shown by the next read
};
EditedLine edited;
bool last_from_edited = false;  // where console_ungetc puts a byte back
bool at_line_start = true;      // of piped input: a pending Ctrl-C may answer here
bool interrupted_answer = false;

// Ctrl-C at a prompt drops what was typed and answers "q" in its place, so
// each prompt cancels or quits as its q does.
void answer_with_q() {
  interrupt_requested = 0;
  std::fputc('\n', stdout);
  edited.text = "q\n";
  edited.next = 0;
  interrupted_answer = true;
}

#ifdef ORVANTIL_HAVE_LIBEDIT

constexpr int HISTORY_LIMIT = 1000;  // lines of this run's answers kept for the up arrow

bool is_utf8(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The editor measures the prompt and decodes keys by the locale's character
// type, and every prompt is UTF-8. A C locale names no character set, so
// UTF-8 stands in; one that names another (Latin-1) means a terminal that
// sends other bytes, which plain reading keeps as they come. Nothing else
// in the program depends on the character type.
bool utf8_character_type() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  if (chosen && is_utf8(nl_langinfo(CODESET))) return true;
  const bool unnamed = !chosen || std::strcmp(chosen, "C") == 0 ||
                       std::strcmp(chosen, "POSIX") == 0;
  if (unnamed && std::setlocale(LC_CTYPE, "C.UTF-8") && is_utf8(nl_langinfo(CODESET))) return true;
  std::setlocale(LC_CTYPE, "C");
  return false;
}

// A byte that is no part of a UTF-8 character stands in the editor as one
// character of a private range and turns back into that byte when the line
// is taken, so whatever is typed is what the filter gets. Input that
// decodes into the range itself goes the same way byte by byte, which
// keeps the round trip exact.
constexpr wint_t kRawFirst = 0x10FE80;  // stands for byte 0x80
constexpr wint_t kRawLast = 0x10FEFF;   // stands for byte 0xFF

// The editor's own keys arrive in bursts (an arrow is three bytes, a paste
// many), so they are read a buffer at a time.
struct Keys {
  char bytes[65536];
  std::size_t begin = 0, end = 0;
  int history_depth = 0;  // how far Up went back from the line being typed
};
Keys keys;

// Makes at least count bytes available; false if that needs a wait and
// may_wait is false, at the end of input, or on a Ctrl-C.
bool have_bytes(std::size_t count, bool may_wait) {
  while (keys.end - keys.begin < count) {
    if (!may_wait) return false;
    if (keys.begin > 0) {
      std::memmove(keys.bytes, keys.bytes + keys.begin, keys.end - keys.begin);
      keys.end -= keys.begin;
      keys.begin = 0;
    }
    if (!wait_for_input(STDIN_FILENO)) return false;
    ssize_t n = read(STDIN_FILENO, keys.bytes + keys.end, sizeof keys.bytes - keys.end);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    keys.end += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what the terminal has ready now, without moving what is there
// (a run keeps its place in the buffer); false when nothing came.
bool read_ready_bytes() {
  if (keys.end == sizeof keys.bytes || !input_ready(STDIN_FILENO)) return false;
  ssize_t n = read(STDIN_FILENO, keys.bytes + keys.end, sizeof keys.bytes - keys.end);
  if (n <= 0) return false;
  keys.end += static_cast<std::size_t>(n);
  return true;
}

unsigned char key_byte(std::size_t at) {
  return static_cast<unsigned char>(keys.bytes[keys.begin + at]);
}

constexpr int kNoKey = -2;  // the next character is not all there yet

// The next character, or a raw byte as its stand-in; EOF at the end of input
// or on a Ctrl-C, kNoKey when it would have to wait and may not.
int next_character(bool may_wait) {
  if (!have_bytes(1, may_wait)) return may_wait ? EOF : kNoKey;
  const unsigned char lead = key_byte(0);
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
  wint_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  if (length == 1) code = lead;
  for (std::size_t i = 1; i < length; ++i) {
    if (!have_bytes(i + 1, may_wait)) return may_wait ? EOF : kNoKey;
    const unsigned char next = key_byte(i);
    if ((next & 0xC0) != 0x80) {
      length = 0;
      break;
    }
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr wint_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length > 1 && (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) ||
                     code > 0x10FFFF || (code >= kRawFirst && code <= kRawLast))) {
    length = 0;
  }
  if (length == 0) {
    keys.begin += 1;
    return static_cast<int>(kRawFirst + (lead - 0x80));
  }
  keys.begin += length;
  return static_cast<int>(code);
}

// The editor's line with every stand-in turned back into its byte.
std::string raw_bytes(const char* line) {
  std::string out;
  for (const char* p = line; *p;) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xF4 && u[1] == 0x8F && (u[2] == 0xBA || u[2] == 0xBB) && (u[3] & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(0x80 + ((u[2] - 0xBA) << 6) + (u[3] - 0x80)));
      p += 4;
    } else {
      out.push_back(*p++);
    }
  }
  return out;
}

void append_utf8(std::string* out, wint_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// What the editor inserts as it stands: no control character of either set.
bool is_plain(int c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// Down on the line being typed would put back the copy that Up saved and
// lose the edits since: it is dropped there, as the shell does. Returns
// true when the buffer starts with a history key it has dealt with so.
bool dropped_history_key() {
  auto starts = [](std::string_view seq) {
    if (keys.end - keys.begin < seq.size()) return false;
    return std::string_view(keys.bytes + keys.begin, seq.size()) == seq;
  };
  std::size_t up = starts("\033[A") || starts("\033OA") ? 3 : starts("\x10") ? 1 : 0;
  std::size_t down = starts("\033[B") || starts("\033OB") ? 3 : starts("\x0e") ? 1 : 0;
  if (up > 0 && keys.history_depth < history_length) ++keys.history_depth;
  if (down == 0) return false;
  if (keys.history_depth > 0) {
    --keys.history_depth;
    return false;
  }
  keys.begin += down;
  return true;
}

// Not a key anyone types (a C1 control that the decoder never lets into a
// run): bound to a redisplay, it draws a line that grew in one piece.
constexpr int kRedisplayKey = 0x9F;

// Where the editor stands in an escape sequence (an arrow, Home, Alt-b):
// its bytes go one by one, since the editor decodes them itself.
enum class Escape { none, started, parameters };
Escape escape = Escape::none;

void track_escape(int c) {
  if (c == 0x1B) {
    escape = Escape::started;
  } else if (escape == Escape::started) {
    escape = c == '[' || c == 'O' ? Escape::parameters : Escape::none;
  } else if (escape == Escape::parameters && !(c >= 0x20 && c <= 0x3F)) {
    escape = Escape::none;
  }
}

// One key for the editor, decoded to a character; EOF at the end of input
// and as soon as a Ctrl-C is pending, which makes the editor give up the line.
// A run of plain characters that is already there (a paste) goes into the
// line in one piece, with one redisplay instead of one per key.
int read_terminal_char(FILE*) {
  for (;;) {
    if (!have_bytes(1, true)) return EOF;
    if (escape != Escape::none || !dropped_history_key()) break;
  }
  const int c = next_character(true);
  if (c == EOF || escape != Escape::none || !is_plain(c)) {
    track_escape(c);
    return c;
  }
  std::string run;
  append_utf8(&run, static_cast<wint_t>(c));
  int characters = 1;
  for (;; ++characters) {
    const std::size_t mark = keys.begin;
    int next = next_character(false);
    // The rest of a paste comes in pieces: what is already on its way joins
    // the run, so a long paste is drawn once, not once a piece.
    while (next == kNoKey && read_ready_bytes()) next = next_character(false);
    if (next == kNoKey) break;
    if (!is_plain(next)) {
      keys.begin = mark;
      break;
    }
    append_utf8(&run, static_cast<wint_t>(next));
  }
  if (characters == 1) return c;
  rl_insert_text(run.c_str());
  return kRedisplayKey;
}

// Set at every line, since the editor binds the terminal's own kill
// character anew each time: Ctrl-U cuts back to the line's start, as in
// the shell, not the whole line.
int bind_keys() {
  rl_parse_and_bind("bind '\\237' ed-redisplay");
  return rl_parse_and_bind("bind ^U vi-kill-line-prev");
}

bool start_editor() {
  if (!utf8_character_type()) return false;
  rl_readline_name = "orvantil";
  rl_getc_function = read_terminal_char;
  rl_inhibit_completion = 1;  // a Tab stays a blank between words, as before
  rl_pre_input_hook = bind_keys;
  using_history();
  stifle_history(HISTORY_LIMIT);
  return true;
}

bool has_word(const char* line) {
  for (; *line; ++line) {
    if (!is_token_space(static_cast<unsigned char>(*line))) return true;
  }
  return false;
}

// False at the end of input.
bool read_edited_line() {
  std::fflush(stdout);
  const char* prompt = edited.prompt ? edited.prompt : "";
  edited.prompt = nullptr;
  keys.history_depth = 0;
  char* line = readline(prompt);
  if (interrupt_requested) {
    std::free(line);
    keys.begin = keys.end = 0;  // what was typed ahead goes with the line, as the terminal drops it
    answer_with_q();
    return true;
  }
  if (!line) {
    edited.ended = true;
    return false;
  }
  if (has_word(line)) add_history(line);  // with its stand-ins, so Up brings them back
  edited.text = raw_bytes(line);
  edited.text.push_back('\n');
  edited.next = 0;
  std::free(line);
  return true;
}

#else

bool start_editor() { return false; }
bool read_edited_line() { return false; }

#endif

// False at the end of input.
bool read_terminal_line() {
  std::fflush(stdout);
  if (!wait_for_input(STDIN_FILENO)) {
    answer_with_q();
    return true;
  }
  char bytes[4096];  // a terminal hands out one line per read, at most 4095 bytes
  ssize_t n;
  do {
    n = read(STDIN_FILENO, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    edited.ended = true;
    return false;
  }
  edited.text.assign(bytes, static_cast<std::size_t>(n));
  edited.next = 0;
  return true;
}

Source source() {
  static Source chosen = Source::undecided;
  if (chosen == Source::undecided) {
    if (!isatty(STDIN_FILENO)) {
      chosen = Source::stdio;
    } else {
      chosen = isatty(STDOUT_FILENO) && start_editor() ? Source::editor : Source::terminal;
    }
  }
  return chosen;
}

bool typed_at_a_terminal() { return source() != Source::stdio; }

bool answer_was_interrupted() { return interrupted_answer; }

// A new line of a terminal, or the "q" of a Ctrl-C; false at the end of input.
bool next_line(Source from) {
  if (interrupt_requested) {
    answer_with_q();
    return true;
  }
  interrupted_answer = false;
  if (edited.ended) return false;
  if (from == Source::editor ? read_edited_line() : read_terminal_line()) return true;
  // Ctrl-D leaves the cursor behind the prompt; what ends the run starts a line.
  std::fputc('\n', stdout);
  return false;
}

}  // namespace

int console_getc() {
  const Source from = source();
  if (edited.next == edited.text.size()) {
    if (from == Source::stdio && !(at_line_start && interrupt_requested)) {
      if (at_line_start) interrupted_answer = false;
      int c = std::getc(stdin);
      last_from_edited = false;
      at_line_start = c == '\n';
      return c;
    }
    if (from == Source::stdio) {
      answer_with_q();
    } else if (!next_line(from)) {
      return EOF;
    }
  } else if (edited.prompt) {
    // The answer was typed ahead on an earlier line: the prompt shows as before.
    std::fputs(edited.prompt, stdout);
    edited.prompt = nullptr;
  }
  last_from_edited = true;
  const int c = static_cast<unsigned char>(edited.text[edited.next++]);
  at_line_start = c == '\n';
  return c;
}

void console_ungetc(int c) {
  if (c == EOF) return;
  at_line_start = false;
  if (!last_from_edited) {
    std::ungetc(c, stdin);
  } else if (edited.next > 0) {
    --edited.next;
  }
}

void console_prompt(const char* text) {
  if (source() == Source::editor) {
    edited.prompt = text;
  } else {
    std::fputs(text, stdout);
  }
}

}  // namespace orvantil
