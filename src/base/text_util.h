// Text helpers shared by the parser, the annotator, the filters and the console.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvantil {

// 1 for a space or a tab, else 0.
inline int is_space(char c) { return c == ' ' || c == '\t'; }

// 1 if text begins with prefix, byte for byte; an empty prefix always matches.
int starts_with(std::string_view text, std::string_view prefix);

// First position at or after p that is neither a space nor a tab. Inline:
// out of line it costs 1.7 % more of the load's instructions (callgrind).
inline const char* skip_spaces(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// 1 if needle occurs in haystack, letters A-Z compared without regard to
// case, every other byte as it is; an empty needle always matches. Looks at
// the whole of both texts, in time linear in their lengths. Used by tests.
int search_in_string(std::string_view haystack, std::string_view needle);

// The same test on texts already folded with fold_into.
int search_folded(std::string_view folded_haystack, std::string_view folded_needle);

// text with A-Z turned into a-z, written into buffer (reused across calls);
// the view lives until buffer changes.
std::string_view fold_into(std::string_view text, std::string* buffer);

// ASCII letters folded to lower case; every other byte unchanged.
inline char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Month 1-12 from the first three characters, case-sensitive; anything else gives 1.
int month_name_to_number(std::string_view name);

// True if text holds a byte 0x00-0x1F or 0x7F, which a terminal may read as
// a control sequence.
bool has_control_byte(std::string_view text);

// Writes b as nginx escapes a byte, "\xHH" in upper-case hex, at out;
// returns the end of what it wrote (4 bytes).
inline char* put_hex_escape(char* out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[b >> 4];
  out[3] = kHex[b & 0xF];
  return out + 4;
}

// text as it may reach a terminal: every byte 0x00-0x1F and 0x7F becomes
// "\xHH" (upper-case hex, nginx's own escape form), and so do both bytes of
// a C1 control in UTF-8 (C2 80 to C2 9F, "\xC2\x9B"); all others are kept,
// a lone 0x80-0x9F too, which is part of another character.
// Returns text itself when it holds no such byte, else a view of buffer;
// either way the view lives as long as text and buffer stay unchanged.
std::string_view escape_control(std::string_view text, std::string* buffer);

// Writes escape_control(text) to stdout.
void print_escaped(std::string_view text);

// Current local time as "%Y-%m-%d %H:%M:%S" into buf, or "UNKNOWN".
void get_current_timestamp(char* buf, std::size_t size);

}  // namespace orvantil
