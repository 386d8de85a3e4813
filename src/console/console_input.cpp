#include "console/console_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/text_util.h"
#include "report/csv_export.h"
#include "store/diagnostics.h"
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
    c = std::getc(stdin);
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
      std::ungetc(c, stdin);
      break;
    }
    ++length;
    c = std::getc(stdin);
  }
  if (c != EOF && is_token_space(c)) std::ungetc(c, stdin);
  buf[length < limit ? length : limit] = '\0';
  return length;
}

// The navigation code of a one-letter token, or 0.
int navigation_code(const char* token) {
  if (token[0] == '\0' || token[1] != '\0') return 0;
  switch (token[0]) {
    case 'b': case 'B': return NAV_BACK;
    case 'm': case 'M': return NAV_MAIN_MENU;
    case 'q': case 'Q': return NAV_QUIT;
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
    c = std::getc(stdin);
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
    std::fputs(prompt, stdout);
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
      std::printf("ERROR: Wert muss zwischen %d und %d liegen. Bitte erneut versuchen.\n", min, max);
      continue;
    }
    return static_cast<int>(value);
  }
}

int safe_read_string(const char* prompt, char* buffer, int size) {
  for (;;) {
    std::fputs(prompt, stdout);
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
  std::fputs("Dateiname für Timesketch-Export eingeben (ohne .csv): ", stdout);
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

}  // namespace orvantil
