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

// A value reader that meets the end of input can never get its value.
[[noreturn]] void input_ended() {
  std::fputs(kInvalidInput, stdout);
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
  if (length < 0) {
    std::fputs("ERROR: Ungültiger Dateiname!\n", stdout);
    clear_input_buffer();
    return false;
  }
  name->assign(word, static_cast<std::size_t>(length));
  return true;
}

void quit_program() {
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

// The terminal's line being handed out.
struct EditedLine {
  std::string text;              // with its line break
  std::size_t next = 0;          // first byte not yet handed out
  bool ended = false;            // Ctrl-D or a closed terminal: end of input from now on
  const char* prompt = nullptr;  // shown by the next read
};
EditedLine edited;

[[noreturn]] void interrupted_at_prompt() {
  interrupt_requested = 0;
  std::fputc('\n', stdout);
  print_filter_args();
  quit_program();
}

#ifdef ORVANTIL_HAVE_LIBEDIT

constexpr int HISTORY_LIMIT = 1000;  // lines of this run's answers kept for the up arrow

bool is_utf8(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The editor measures the prompt and decodes keys by the locale's character
// type, and every prompt is UTF-8: a C locale would garble them. Nothing
// else in the program depends on the character type.
bool utf8_character_type() {
  if (std::setlocale(LC_CTYPE, "") && is_utf8(nl_langinfo(CODESET))) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && is_utf8(nl_langinfo(CODESET))) return true;
  std::setlocale(LC_CTYPE, "C");
  return false;
}

// One key for the editor, decoded to a character; EOF at the end of input
// and as soon as a Ctrl-C is pending, which makes the editor give up the line.
int read_terminal_char(FILE*) {
  std::mbstate_t state{};
  for (;;) {
    if (!wait_for_input(STDIN_FILENO)) return EOF;
    char byte;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return EOF;
    wchar_t wide;
    std::size_t used = std::mbrtowc(&wide, &byte, 1, &state);
    if (used == static_cast<std::size_t>(-2)) continue;  // a character of several bytes
    if (used == static_cast<std::size_t>(-1)) return static_cast<unsigned char>(byte);
    return static_cast<int>(wide);
  }
}

// Set at every line, since the editor binds the terminal's own kill
// character anew each time: Ctrl-U cuts back to the line's start, as in
// the shell, not the whole line.
int bind_keys() { return rl_parse_and_bind("bind ^U vi-kill-line-prev"); }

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
  char* line = readline(prompt);
  if (interrupt_requested) {
    std::free(line);
    interrupted_at_prompt();
  }
  if (!line) {
    edited.ended = true;
    return false;
  }
  if (has_word(line)) add_history(line);
  edited.text.assign(line);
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
  if (!wait_for_input(STDIN_FILENO)) interrupted_at_prompt();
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

}  // namespace

int console_getc() {
  if (interrupt_requested) interrupted_at_prompt();
  const Source from = source();
  if (from == Source::stdio) {
    int c = std::getc(stdin);
    if (interrupt_requested) interrupted_at_prompt();
    return c;
  }
  if (edited.next == edited.text.size()) {
    if (edited.ended) return EOF;
    if (!(from == Source::editor ? read_edited_line() : read_terminal_line())) return EOF;
  } else if (edited.prompt) {
    // The answer was typed ahead on an earlier line: the prompt shows as before.
    std::fputs(edited.prompt, stdout);
    edited.prompt = nullptr;
  }
  return static_cast<unsigned char>(edited.text[edited.next++]);
}

void console_ungetc(int c) {
  if (c == EOF) return;
  if (source() == Source::stdio) {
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
