// Validated console readers with the navigation letters b, m and q. Every
// reader flushes stdout first, so the prompt is on screen.
#pragma once
#include <string>

namespace orvantil {

// Every read of standard input goes through these. When standard input and
// output are terminals (and the build has libedit, and the locale names
// UTF-8 or no character set), a whole line is read with cursor keys, the
// usual control keys and a history of the run, then handed out byte by
// byte with its line break, every typed byte as it came; any other
// terminal gives its own lines the same way. Input that is no terminal is
// read with getc and ungetc on stdin, exactly as before. A Ctrl-C that is
// pending at a read, or comes while it waits, drops the line and answers
// "q" after a line break, so each prompt does what its q does; if that
// ends the program, the active filters' "-f" line comes first. At the
// export's name prompt it cancels the export instead.
int console_getc();
// Gives back the byte the last console_getc returned.
void console_ungetc(int c);

// Prints a prompt that a read follows at once. At a terminal the line
// editor shows it instead, so that it can redraw a line that wraps.
void console_prompt(const char* text);

constexpr int NAV_INVALID = -1;    // no usable menu number (menu reader only)
constexpr int NAV_BACK = -2;       // "b" or "B"
constexpr int NAV_MAIN_MENU = -3;  // "m" or "M"
constexpr int NAV_QUIT = -4;       // "q" or "Q"

// Discards input up to and including the next line break, or to the end.
// Prints nothing.
void clear_input_buffer();

// A menu choice 0-999 or a navigation code; prints nothing. Once standard
// input has ended it yields NAV_QUIT, so the menu ends the program.
int read_menu_input();

// NAV_QUIT ends the program ("Programmende", store released, status 0);
// every other code comes back unchanged.
int handle_menu_shortcuts(int code);

// A number in min..max, or NAV_BACK, NAV_MAIN_MENU, NAV_QUIT; asks again on
// bad input. Once piped input has ended it prints the invalid-input error
// once and ends the program as q at a menu does; a terminal's Ctrl-D ends
// it without the error.
int safe_read_integer(const char* prompt, int min, int max);

// 0 with an accepted word (at most size - 2 characters, no control byte) in
// buffer, or a navigation code with the letter in buffer. End of input as
// above.
int safe_read_string(const char* prompt, char* buffer, int size);

// The export's name prompt: one word of at most EXPORT_NAME_LIMIT
// characters; whatever follows it, its line break included, stays unread.
// At the end of input it says the name is invalid, drops the rest of the
// line and returns false.
bool read_export_name(std::string* name);

// Prints "Programmende" (after the "-f" line when a Ctrl-C answered) and
// the store's release line, then ends the run
// with status 0.
[[noreturn]] void quit_program();

}  // namespace orvantil
