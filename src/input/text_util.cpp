/*
 * Supplies character-level helpers for scanning text, among them a case-insensitive substring
 * search, a bounded copy and a month lookup, plus a printable local time. They share no mutable
 * state, so they can be called in any order.
 */
#include "input/text_util.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace orvantil {

namespace {
constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Folds only a; folded_b must already have gone through fold_ascii, as search_in_string arranges.
bool equal_folded(const char* a, const char* folded_b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (fold_ascii(a[i]) != folded_b[i]) return false;
  }
  return true;
}
}  // namespace

int is_space(char c) { return c == ' ' || c == '\t'; }

int starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

const char* skip_spaces(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// Stops at a space but not at a tab, and cuts to limit - 1 characters: limit 4 turns "abcdef" into
// "abc". With limit 0 dst is left untouched, not even terminated.
void copy_until_space(char* dst, std::string_view src, std::size_t limit) {
  if (limit == 0) return;
  std::size_t n = 0;
  while (n < src.size() && n + 1 < limit && src[n] != ' ') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

int search_in_string(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 1;
  if (needle.size() > haystack.size()) return 0;
  // Fold the needle once; long needles get a heap copy only in that rare case.
  char small[256];
  std::unique_ptr<char[]> big;
  char* folded = small;
  if (needle.size() > sizeof small) {
    big.reset(new char[needle.size()]);
    folded = big.get();
  }
  for (std::size_t i = 0; i < needle.size(); ++i) folded[i] = fold_ascii(needle[i]);

  const char first = folded[0];
  const bool letter = first >= 'a' && first <= 'z';
  const char* p = haystack.data();
  // The last start where the needle still fits: 8 bytes searched for 3 give offset 5.
  const char* last = haystack.data() + haystack.size() - needle.size();
  while (p <= last) {
    // Jump to the next candidate for the first byte in either case.
    const void* hit = std::memchr(p, first, static_cast<std::size_t>(last - p) + 1);
    // The upper-case search ends before the lower-case hit, so whatever it finds is earlier and
    // must win, or a match would be jumped over. For "ab" in "xAbab", hit is offset 3 and upper
    // offset 1.
    if (letter) {
      const void* upper = std::memchr(p, first - 32, hit ? static_cast<const char*>(hit) - p
                                                         : static_cast<std::size_t>(last - p) + 1);
      if (upper) hit = upper;
    }
    if (!hit) return 0;
    p = static_cast<const char*>(hit);
    if (equal_folded(p + 1, folded + 1, needle.size() - 1)) return 1;
    ++p;
  }
  return 0;
}

// Compares the first three characters, case-sensitively, so "March" gives 3. An unmatched or empty
// name gives 1, the same as "Jan".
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
  // strftime returns 0 when the 19 characters and terminator do not fit, leaving buf unspecified,
  // so the fallback rewrites it.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
      std::strftime(buf, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::snprintf(buf, size, "%s", "UNKNOWN");
  }
}

}  // namespace orvantil
