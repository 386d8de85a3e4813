#include "input/log_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/text_util.h"
#include "base/workers.h"
#include "store/entry_store.h"
#include "store/text_pool.h"

namespace orvantil {

// Texts a format had to rewrite into nginx's default notation. The last
// values rewritten are remembered by their hash, so a user agent with an
// accent on every line is rewritten once. Only values with quotes,
// backslashes, control or non-ASCII bytes in a json or unescaped log, and
// joined targets, take room. Emptied, it keeps its first chunk and makes no
// allocation per value: the parsing threads would wait for the heap's lock.
class RewrittenTexts {
 public:
  char* take(std::size_t n) {
    if (n > left_) {
      const std::size_t size = std::max(n, kChunk);
      chunks_.push_back({std::make_unique<char[]>(size), size});
      next_ = chunks_.back().bytes.get();
      left_ = size;
    }
    char* p = next_;
    next_ += n;
    left_ -= n;
    held_ += n;
    return p;
  }
  // Returns the last n bytes of the last take.
  void give_back(std::size_t n) {
    next_ -= n;
    left_ += n;
    held_ -= n;
  }
  std::size_t bytes() const { return held_; }
  std::string_view copy(std::string_view text) {
    char* p = take(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  // What raw was rewritten into before, or nullptr.
  const std::string_view* known(std::uint64_t hash, std::string_view raw, LogEscape escape) const {
    const Known& k = known_[hash & (kKnown - 1)];
    if (k.hash != hash || k.escape != escape || k.raw != raw) return nullptr;
    return &k.out;
  }
  void remember(std::uint64_t hash, std::string_view raw, LogEscape escape, std::string_view out) {
    known_[hash & (kKnown - 1)] = Known{hash, copy(raw), out, escape};
  }

  void clear() {
    if (held_ == 0) return;  // nothing taken, nothing remembered
    known_.fill(Known{});
    // The first chunk stays, unless a long value made it big.
    chunks_.resize(chunks_[0].size == kChunk ? 1 : 0);
    next_ = chunks_.empty() ? nullptr : chunks_[0].bytes.get();
    left_ = chunks_.empty() ? 0 : kChunk;
    held_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;
  static constexpr std::size_t kKnown = 256;
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  struct Known {
    std::uint64_t hash = 0;
    std::string_view raw, out;  // raw is never empty once remembered
    LogEscape escape = LogEscape::standard;
  };
  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t held_ = 0;
  std::array<Known, kKnown> known_{};
};

// The texts this thread's matches rewrite into now: its RewriteInto's room,
// or its own.
RewrittenTexts& rewrite_room();

namespace {

// The room this thread's matches rewrite into, while a loader gives one.
thread_local RewriteRoom* g_room = nullptr;

const LogFormat* g_active = nullptr;

constexpr std::string_view kMain =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
    "\"$http_referer\" \"$http_user_agent\" \"$http_x_forwarded_for\"";
constexpr std::string_view kCombined =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
    "\"$http_referer\" \"$http_user_agent\"";

struct KnownVariable {
  std::string_view name;
  LogField field;
};

constexpr KnownVariable kStored[] = {
    {"remote_addr", LogField::remote_addr},
    {"time_local", LogField::time_local},
    {"time_iso8601", LogField::time_iso8601},
    {"msec", LogField::msec},
    {"request", LogField::request},
    {"request_method", LogField::request_method},
    {"request_uri", LogField::request_uri},
    {"uri", LogField::uri},
    {"document_uri", LogField::uri},
    {"args", LogField::args},
    {"query_string", LogField::args},
    {"status", LogField::status},
    {"body_bytes_sent", LogField::body_bytes_sent},
    {"bytes_sent", LogField::bytes_sent},
    {"http_referer", LogField::http_referer},
    {"http_user_agent", LogField::http_user_agent},
};

// Variables whose values nginx writes without a blank: a blank in one means
// the line is of another format (a virtual host before the address, say).
constexpr std::string_view kWords[] = {
    "remote_addr",     "remote_port",         "server_port",  "status",
    "body_bytes_sent", "bytes_sent",          "msec",         "time_iso8601",
    "request_method",  "server_protocol",     "request_time", "request_length",
    "connection",      "connection_requests", "pid",
};

LogFormatPart part_for(std::string_view name) {
  LogFormatPart part;
  part.variable = name;
  for (const KnownVariable& v : kStored) {
    if (v.name == name) part.field = v.field;
  }
  for (std::string_view w : kWords) {
    if (w == name) part.word = true;
  }
  return part;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool has(const LogFormat& f, LogField field) {
  for (const LogFormatPart& p : f.parts) {
    if (p.field == field) return true;
  }
  return false;
}

// What every record needs, as the message names it; empty when all is there.
std::string missing_needs(const LogFormat& f) {
  std::string missing;
  if (!has(f, LogField::time_local) && !has(f, LogField::time_iso8601) && !has(f, LogField::msec)) {
    missing += "\n  - die Zeit ($time_local, $time_iso8601 oder $msec)";
  }
  if (!has(f, LogField::remote_addr)) missing += "\n  - die Client-Adresse ($remote_addr)";
  const bool split = has(f, LogField::request_method) &&
                     (has(f, LogField::request_uri) || has(f, LogField::uri));
  if (!has(f, LogField::request) && !split) {
    missing += "\n  - der Request ($request, oder $request_method mit $request_uri oder $uri)";
  }
  return missing;
}

std::string shown(std::string_view text) {
  std::string buffer;
  return std::string(escape_control(text, &buffer));
}

// The format string of a log_format, as nginx compiles it into literal text
// and variables ("$name" or "${name}").
bool compile_string(std::string_view text, LogEscape escape, LogFormat* out, std::string* error) {
  LogFormat f;
  f.escape = escape;
  std::string* literal = &f.lead;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      *literal += text[i++];
      continue;
    }
    const std::size_t at = i++;
    std::string_view name;
    if (i < text.size() && text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string_view::npos) name = text.substr(i + 1, close - i - 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      for (char c : name) {
        if (!is_name_char(c)) name = {};
      }
    } else {
      const std::size_t from = i;
      while (i < text.size() && is_name_char(text[i])) ++i;
      name = text.substr(from, i - from);
    }
    if (name.empty()) {
      *error = "ERROR: Ungültiges Log-Format: nach „$“ an Zeichen " + std::to_string(at + 1) +
               " steht kein Variablenname.";
      return false;
    }
    f.parts.push_back(part_for(name));
    literal = &f.parts.back().literal;
  }
  const std::string missing = missing_needs(f);
  if (!missing.empty()) {
    *error = "ERROR: Dem Log-Format fehlt, was jeder Eintrag braucht:" + missing;
    return false;
  }
  *out = std::move(f);
  return true;
}

// nginx's reading of a configuration: words, quoted or not, ended by blanks,
// ";", "{" or "}"; "#" opens a comment; a backslash escapes the next byte.
class ConfigWords {
 public:
  explicit ConfigWords(std::string_view text) : text_(text) {}

  // The words of the next directive (or block head); false at the end of
  // the text or, with *error set, at a quote that is never closed.
  bool next(std::vector<std::string>* words, std::string* error) {
    words->clear();
    all_quoted_ = true;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (c == ';' || c == '{' || c == '}') {
        ++at_;
        if (!words->empty() || c == ';') return true;
      } else if (c == '"' || c == '\'') {
        std::size_t end = at_ + 1;
        while (end < text_.size() && text_[end] != c) end += text_[end] == '\\' ? 2 : 1;
        if (end >= text_.size()) {
          *error = "ERROR: Ungültiges Log-Format: ein Anführungszeichen wird nicht geschlossen.";
          return false;
        }
        words->push_back(unescaped(text_.substr(at_ + 1, end - at_ - 1)));
        at_ = end + 1;
      } else {
        const std::size_t from = at_;
        while (at_ < text_.size() && !ends_word(at_)) at_ += text_[at_] == '\\' ? 2 : 1;
        at_ = std::min(at_, text_.size());
        words->push_back(unescaped(text_.substr(from, at_ - from)));
        all_quoted_ = false;
      }
    }
    return !words->empty();
  }

  bool all_quoted() const { return all_quoted_; }
  bool at_end() const { return at_ >= text_.size(); }

 private:
  bool ends_word(std::size_t i) const {
    const char c = text_[i];
    if (c == '{') return i == 0 || text_[i - 1] != '$';
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '}';
  }

  static std::string unescaped(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '\\' && i + 1 < word.size()) {
        const char n = word[i + 1];
        if (n == '"' || n == '\'' || n == '\\') {
          out += n;
          ++i;
          continue;
        }
        if (n == 't' || n == 'r' || n == 'n') {
          out += n == 't' ? '\t' : n == 'r' ? '\r' : '\n';
          ++i;
          continue;
        }
      }
      out += word[i];
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool all_quoted_ = true;
};

// A log_format directive's words after its name: [escape=…] and the pieces,
// which nginx joins without a separator.
bool compile_directive(const std::vector<std::string>& words, LogFormat* out, std::string* error) {
  std::size_t i = 2;
  LogEscape escape = LogEscape::standard;
  if (i < words.size() && starts_with(words[i], "escape=")) {
    const std::string_view mode = std::string_view(words[i]).substr(7);
    if (mode == "default") {
      escape = LogEscape::standard;
    } else if (mode == "json") {
      escape = LogEscape::json;
    } else if (mode == "none") {
      escape = LogEscape::none;
    } else {
      *error = "ERROR: Ungültiges Log-Format: escape=" + shown(mode) +
               " ist unbekannt (bekannt sind default, json und none).";
      return false;
    }
    ++i;
  }
  if (i >= words.size()) {
    *error = "ERROR: Ungültiges Log-Format: log_format ohne Formatangabe.";
    return false;
  }
  std::string joined;
  for (; i < words.size(); ++i) joined += words[i];
  return compile_string(joined, escape, out, error);
}

std::string_view trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

bool is_directive(std::string_view text) {
  return starts_with(text, "log_format") && text.size() > 10 &&
         (text[10] == ' ' || text[10] == '\t' || text[10] == '\n' || text[10] == '\r');
}

// --- matching ---------------------------------------------------------------

// nginx's default escape set: quote, backslash, control bytes, 0x7F and up.
inline bool is_escaped_byte(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
}

// Eight bytes at a time: the check is on every value of a json log, the
// rewrite on almost none. A lane flags a byte below 0x20, from 0x7F, a
// quote or a backslash; a borrow or carry only ever follows a flagged lane.
bool needs_rewrite(std::string_view v) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto zero_lane = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const char* p = v.data();
  const char* const end = p + v.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t flagged = ((x - ones * 0x20) & ~x) | (x + ones) | x |
                                  (zero_lane(x ^ (ones * '"')) | zero_lane(x ^ (ones * '\\')));
    if (flagged & highs) return true;
  }
  for (; p < end; ++p) {
    if (is_escaped_byte(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

char* put_byte(char* out, unsigned char c) {
  if (is_escaped_byte(c)) return put_hex_escape(out, c);
  *out++ = static_cast<char>(c);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p, or -1.
long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

char* put_code_point(char* out, long cp) {
  if (cp < 0x80) return put_byte(out, static_cast<unsigned char>(cp));
  unsigned char bytes[4];
  int n;
  if (cp < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    n = 1;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    n = 3;
  }
  bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  for (int i = 0; i < n; ++i) out = put_byte(out, bytes[i]);
  return out;
}

// A json value's escapes undone: the bytes nginx was given.
const char* put_json_escape(const char* p, const char* end, char** out) {
  const char n = p[1];
  switch (n) {
    case '"':
    case '\\':
    case '/': *out = put_byte(*out, static_cast<unsigned char>(n)); return p + 2;
    case 'b': *out = put_byte(*out, '\b'); return p + 2;
    case 'f': *out = put_byte(*out, '\f'); return p + 2;
    case 'n': *out = put_byte(*out, '\n'); return p + 2;
    case 'r': *out = put_byte(*out, '\r'); return p + 2;
    case 't': *out = put_byte(*out, '\t'); return p + 2;
    case 'u': {
      long cp = hex4(p + 2, end);
      if (cp < 0) break;
      const char* next = p + 6;
      if (cp >= 0xD800 && cp < 0xDC00 && end - next >= 6 && next[0] == '\\' && next[1] == 'u') {
        const long low = hex4(next + 2, end);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          next += 6;
        }
      }
      *out = put_code_point(*out, cp);
      return next;
    }
    default: break;
  }
  *out = put_byte(*out, '\\');
  return p + 1;
}

std::string_view rewritten(std::string_view v, LogEscape escape) {
  if (escape == LogEscape::standard || !needs_rewrite(v)) return v;
  RewrittenTexts& texts = rewrite_room();
  const std::uint64_t hash = hash_text(v);
  if (const std::string_view* known = texts.known(hash, v, escape)) return *known;
  // A byte becomes at most four, a json escape never more than it was.
  const std::size_t room = 4 * v.size();
  char* const start = texts.take(room);
  char* out = start;
  const char* p = v.data();
  const char* const end = p + v.size();
  while (p < end) {
    if (escape == LogEscape::json && *p == '\\' && p + 1 < end) {
      p = put_json_escape(p, end, &out);
    } else {
      out = put_byte(out, static_cast<unsigned char>(*p++));
    }
  }
  const std::string_view text(start, static_cast<std::size_t>(out - start));
  texts.give_back(room - text.size());
  texts.remember(hash, v, escape, text);
  return text;
}

std::string_view joined_target(std::string_view uri, std::string_view args) {
  if (args.empty() || args == "-") return uri;
  // Per record, as URLs with a query string are mostly distinct anyway.
  char* const start = rewrite_room().take(uri.size() + 1 + args.size());
  std::memcpy(start, uri.data(), uri.size());
  start[uri.size()] = '?';
  std::memcpy(start + uri.size() + 1, args.data(), args.size());
  return {start, uri.size() + 1 + args.size()};
}

std::string_view cut(std::string_view text, std::size_t width) { return text.substr(0, width - 1); }

// "2025-08-31T00:11:42+02:00", read as leniently as a $time_local.
void read_iso_time(std::string_view text, DateTime* t, int* offset) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto number = [&](int digits) {
    int v = 0;
    for (int i = 0; i < digits && p < end && *p >= '0' && *p <= '9'; ++i) v = v * 10 + (*p++ - '0');
    return v;
  };
  auto skip = [&](char c) {
    if (p < end && *p == c) ++p;
  };
  t->year = number(9);
  skip('-');
  t->month = number(2);
  skip('-');
  t->day = number(2);
  skip('T');
  t->hour = number(2);
  skip(':');
  t->minute = number(2);
  skip(':');
  t->second = number(2);
  *offset = 0;
  if (end - p >= 6 && (*p == '+' || *p == '-') && p[3] == ':') {
    const char sign = *p++;
    const int hours = number(2);
    ++p;
    const int minutes = number(2);
    if (hours <= 23 && minutes <= 59) *offset = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
}

// "1693440702.123": seconds since the epoch, in UTC.
void read_epoch_time(std::string_view text, DateTime* t, int* offset) {
  long long s = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || s > (1LL << 40)) break;
    s = s * 10 + (c - '0');
  }
  long long days = s / 86400;
  const long long rest = s % 86400;
  t->hour = static_cast<int>(rest / 3600);
  t->minute = static_cast<int>(rest / 60 % 60);
  t->second = static_cast<int>(rest % 60);
  // Days to a civil date (proleptic Gregorian), era by era of 400 years.
  days += 719468;
  const long long era = days / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  t->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t->year = static_cast<int>(yoe + era * 400 + (t->month <= 2 ? 1 : 0));
  *offset = 0;
}

// True when the byte at `at` is escaped by an odd run of backslashes after start.
bool is_escaped(const char* start, const char* at) {
  std::size_t run = 0;
  while (at > start && at[-1] == '\\') --at, ++run;
  return (run & 1) != 0;
}

// The first place at or after p where literal stands (in a json log not
// behind a backslash), or nullptr.
const char* find_literal(const char* p, const char* end, std::string_view literal, bool json) {
  const std::size_t n = literal.size();
  for (const char* from = p; static_cast<std::size_t>(end - from) >= n;) {
    const void* hit = std::memchr(from, literal[0], static_cast<std::size_t>(end - from) - n + 1);
    if (!hit) return nullptr;
    const char* at = static_cast<const char*>(hit);
    // Literals are short: a loop here beats a call of memcmp.
    std::size_t k = 1;
    while (k < n && at[k] == literal[k]) ++k;
    if (k == n && !(json && is_escaped(p, at))) return at;
    from = at + 1;
  }
  return nullptr;
}

// Word values are a few bytes long: a loop is cheaper than a call.
bool has_blank(const char* p, const char* end) {
  while (p < end && *p != ' ') ++p;
  return p < end;
}

// Where matching stopped: before the lead, in part i, or after the last part.
struct Stop {
  enum class At { nowhere, lead, part, rest } at = At::nowhere;
  std::size_t part = 0;
  std::size_t column = 0;  // 1-based, in the line
};

using Values = std::string_view[static_cast<std::size_t>(LogField::count_)];

bool match_values(const LogFormat& f, std::string_view line, Values& values, Stop* stop) {
  const char* const begin = line.data();
  const char* p = begin;
  const char* end = p + line.size();
  if (end > p && end[-1] == '\n') --end;
  if (end > p && end[-1] == '\r') --end;
  auto stopped = [&](Stop::At at, std::size_t part) {
    *stop = Stop{at, part, static_cast<std::size_t>(p - begin) + 1};
    return false;
  };
  if (!starts_with({p, static_cast<std::size_t>(end - p)}, f.lead)) {
    return stopped(Stop::At::lead, 0);
  }
  p += f.lead.size();
  const bool json = f.escape == LogEscape::json;
  const std::size_t last = f.parts.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const LogFormatPart& part = f.parts[i];
    const char* value_end;
    const char* next;
    if (!part.literal.empty()) {
      value_end = find_literal(p, end, part.literal, json);
      if (!value_end || (part.word && has_blank(p, value_end))) return stopped(Stop::At::part, i);
      next = value_end + part.literal.size();
    } else if (i == last) {
      value_end = next = end;
    } else {
      const void* blank = std::memchr(p, ' ', static_cast<std::size_t>(end - p));
      value_end = next = blank ? static_cast<const char*>(blank) : end;
    }
    std::string_view& slot = values[static_cast<std::size_t>(part.field)];
    if (!slot.data()) slot = {p, static_cast<std::size_t>(value_end - p)};
    p = next;
  }
  if (p != end) return stopped(Stop::At::rest, 0);
  return true;
}

}  // namespace

bool compile_log_format(std::string_view text, LogFormat* format, std::string* error) {
  const std::string_view t = trimmed(text);
  if (t == "main") return compile_string(kMain, LogEscape::standard, format, error);
  if (t == "combined") return compile_string(kCombined, LogEscape::standard, format, error);
  std::vector<std::string> words;
  if (is_directive(t)) {
    ConfigWords reader(t);
    if (!reader.next(&words, error)) return false;
    if (words.size() < 2) {
      *error = "ERROR: Ungültiges Log-Format: log_format ohne Namen.";
      return false;
    }
    return compile_directive(words, format, error);
  }
  // Quoted pieces only when the text is nothing else: "$request" $status,
  // or a quote that is never closed, is a format string that begins with one.
  if (!t.empty() && (t[0] == '\'' || t[0] == '"')) {
    ConfigWords reader(t);
    std::string ignored;
    if (reader.next(&words, &ignored) && reader.all_quoted() && reader.at_end()) {
      std::string joined;
      for (const std::string& w : words) joined += w;
      return compile_string(joined, LogEscape::standard, format, error);
    }
  }
  return compile_string(text, LogEscape::standard, format, error);
}

bool read_log_format_file(std::string_view path_and_name, LogFormat* format, std::string* error) {
  std::string path(path_and_name);
  std::string name;
  const std::size_t colon = path_and_name.rfind(':');
  if (colon != std::string_view::npos && path_and_name.find('/', colon) == std::string_view::npos) {
    path = path_and_name.substr(0, colon);
    name = path_and_name.substr(colon + 1);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    if (errno == ENOMEM) throw std::bad_alloc();
    *error = "ERROR: Kann Datei '" + shown(path) + "' nicht öffnen!";
    return false;
  }
  std::string text;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(file);

  ConfigWords reader(text);
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> found;
  while (reader.next(&words, error)) {
    if (words.size() >= 2 && words[0] == "log_format") found.push_back(words);
  }
  if (!error->empty()) return false;
  std::string names;
  for (const auto& f : found) {
    if (f[1] == name || (name.empty() && found.size() == 1)) {
      return compile_directive(f, format, error);
    }
    names += (names.empty() ? "" : ", ") + f[1];
  }
  // nginx always knows combined, without a directive.
  if (name == "combined") return compile_string(kCombined, LogEscape::standard, format, error);
  const std::string where = "ERROR: Die Datei '" + shown(path) + "' enthält ";
  if (found.empty()) {
    *error = where + "kein log_format.";
  } else if (name.empty()) {
    *error = where + "mehrere log_format (" + shown(names) +
             "); wählen Sie eines mit --log-format-file=" + shown(path) + ":NAME.";
  } else {
    *error = where + "kein log_format '" + shown(name) + "' (nur " + shown(names) + ").";
  }
  return false;
}

LineError match_log_line(const LogFormat& f, std::string_view line, ParsedLine* out) {
  Values v{};
  Stop stop;
  if (!match_values(f, line, v, &stop)) return LineError::no_match;
  auto value = [&](LogField field) { return v[static_cast<std::size_t>(field)]; };
  auto text = [&](LogField field) { return rewritten(value(field), f.escape); };

  out->ip_address = cut(text(LogField::remote_addr), IP_WIDTH);
  out->utc_offset_minutes = 0;
  if (value(LogField::time_local).data()) {
    read_local_time(value(LogField::time_local), &out->time, &out->utc_offset_minutes);
  } else if (value(LogField::time_iso8601).data()) {
    read_iso_time(value(LogField::time_iso8601), &out->time, &out->utc_offset_minutes);
  } else {
    read_epoch_time(value(LogField::msec), &out->time, &out->utc_offset_minutes);
  }
  if (value(LogField::request).data()) {
    read_request(text(LogField::request), out);
  } else {
    const std::string_view method = text(LogField::request_method);
    std::string_view target = value(LogField::request_uri).data()
                                  ? text(LogField::request_uri)
                                  : joined_target(text(LogField::uri), text(LogField::args));
    if (is_method_token(method)) {
      out->method = cut(method, METHOD_WIDTH);
      target = target.substr(0, target.find(' '));
    } else {
      out->method = "ATYPICAL";
    }
    out->url_path = cut(target, URL_WIDTH);
  }
  out->status_code = leading_number(value(LogField::status));
  out->bytes_sent = leading_number(value(LogField::body_bytes_sent).data()
                                       ? value(LogField::body_bytes_sent)
                                       : value(LogField::bytes_sent));
  out->referrer = cut(text(LogField::http_referer), REFERRER_WIDTH);
  out->user_agent = cut(text(LogField::http_user_agent), USER_AGENT_WIDTH);
  return LineError::none;
}

std::string log_mismatch_reason(const LogFormat& f, std::string_view line) {
  Values v{};
  Stop stop;
  if (match_values(f, line, v, &stop)) return {};
  const std::string column = " (Zeichen " + std::to_string(stop.column) + ")";
  switch (stop.at) {
    case Stop::At::lead: return "am Zeilenanfang: dort fehlt der Text „" + shown(f.lead) + "“";
    case Stop::At::part: {
      const LogFormatPart& part = f.parts[stop.part];
      return "bei $" + part.variable + column + ": danach fehlt der Text „" + shown(part.literal) +
             "“";
    }
    case Stop::At::rest:
    case Stop::At::nowhere: break;
  }
  return "nach dem Ende des Formats" + column + ": die Zeile geht weiter";
}

void forget_rewritten_texts() { thread_scratch<RewrittenTexts>().clear(); }

RewriteRoom::RewriteRoom() = default;
RewriteRoom::~RewriteRoom() = default;

std::size_t RewriteRoom::held() const { return texts_->bytes(); }

void RewriteRoom::empty() {
  if (texts_) texts_->clear();
}

RewrittenTexts& RewriteRoom::texts() {
  if (!texts_) texts_ = std::make_unique<RewrittenTexts>();
  return *texts_;
}

RewriteInto::RewriteInto(RewriteRoom& room) : before_(std::exchange(g_room, &room)) {}
RewriteInto::~RewriteInto() { g_room = before_; }
void RewriteInto::use(RewriteRoom& room) { g_room = &room; }

RewrittenTexts& rewrite_room() {
  return g_room ? g_room->texts() : thread_scratch<RewrittenTexts>();
}

void set_active_log_format(const LogFormat* format) { g_active = format; }

const LogFormat* active_log_format() { return g_active; }

}  // namespace orvantil
