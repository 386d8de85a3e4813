#include "base/text_util.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/workers.h"

namespace orvantil {

namespace {
constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

int starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view fold_into(std::string_view text, std::string* buffer) {
  buffer->resize(text.size());
  // Through plain pointers the loop is vectorised; through the string's
  // operator[] every store might move the string, so it ran byte by byte (a
  // URL filter's first walk over the realistic 5M spent a quarter of its
  // time here).
  char* out = buffer->data();
  const char* in = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) out[i] = fold_ascii(in[i]);
  return *buffer;
}

int search_folded(std::string_view folded_haystack, std::string_view folded_needle) {
  if (folded_needle.empty()) return 1;
  if (folded_needle.size() > folded_haystack.size()) return 0;
  // glibc's memmem is linear in the worst case (two-way), so no payload can
  // make a long field against a long filter text quadratic.
  return memmem(folded_haystack.data(), folded_haystack.size(), folded_needle.data(),
                folded_needle.size()) != nullptr;
}

namespace {
struct SearchTexts {
  std::string hay, pin;
};
}  // namespace

int search_in_string(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 1;
  if (needle.size() > haystack.size()) return 0;
  auto& folded = thread_scratch<SearchTexts>();
  return search_folded(fold_into(haystack, &folded.hay), fold_into(needle, &folded.pin));
}

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

namespace {

// A C1 control (U+0080-U+009F) written in UTF-8: C2 80 to C2 9F. Some
// terminals act on it as on its 7-bit form (C2 9B is CSI).
bool is_c1_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
}

bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F || is_c1_at(text, i)) return true;
  }
  return false;
}

void append_hex(unsigned char b, std::string* out) {
  char escaped[4];
  out->append(escaped, put_hex_escape(escaped, b));
}

}  // namespace

std::string_view escape_control(std::string_view text, std::string* buffer) {
  if (!needs_escape(text)) return text;
  buffer->clear();
  buffer->reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      append_hex(b, buffer);
    } else if (is_c1_at(text, i)) {
      append_hex(b, buffer);
      append_hex(static_cast<unsigned char>(text[++i]), buffer);
    } else {
      buffer->push_back(text[i]);
    }
  }
  return *buffer;
}

void print_escaped(std::string_view text) {
  std::string buffer;
  std::string_view shown = escape_control(text, &buffer);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

int month_name_to_number(std::string_view name) {
  std::string_view head = name.substr(0, 3);
  for (int m = 0; m < 12; ++m) {
    if (head == kMonths[m]) return m + 1;
  }
  return 1;
}

void get_current_timestamp(char* buf, std::size_t size) {
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
      std::strftime(buf, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::snprintf(buf, size, "%s", "UNKNOWN");
  }
}

}  // namespace orvantil
