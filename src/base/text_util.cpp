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

std::string_view escape_control(std::string_view text, std::string* buffer) {
  if (!has_control_byte(text)) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  buffer->clear();
  buffer->reserve(text.size() + 16);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      const char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      buffer->append(escaped, 4);
    } else {
      buffer->push_back(c);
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
