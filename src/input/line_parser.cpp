#include "input/line_parser.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text_util.h"
#include "input/log_format.h"

namespace orvantil {

namespace {

// First c in [p, end), or end.
inline const char* find_byte(const char* p, const char* end, char c) {
  const void* hit = p < end ? std::memchr(p, c, static_cast<std::size_t>(end - p)) : nullptr;
  return hit ? static_cast<const char*>(hit) : end;
}

// First blank or quote in [p, end), or end: where a request's target ends.
// Sixteen bytes at a time where SSE2 is there (every x86-64), as a URL is
// tens of bytes long and was a twelfth of a load's instructions byte by byte.
inline const char* find_blank_or_quote(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i quote = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, quote)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  while (p < end && *p != ' ' && *p != '"') ++p;
  return p;
}

struct Cursor {
  const char* p;
  const char* end;

  bool at(char c) const { return p < end && *p == c; }
  void skip(char c) {
    if (at(c)) ++p;
  }
  void skip_blanks() { p = skip_spaces(p, end); }
  // Moves to the next c (or the end) and steps over it.
  void pass(char c) {
    p = find_byte(p, end, c);
    if (p < end) ++p;
  }
  // Text up to the next c or the end; the cursor stays on c.
  std::string_view until(char c) {
    const char* start = p;
    p = find_byte(p, end, c);
    return {start, static_cast<std::size_t>(p - start)};
  }
  std::string_view token() { return until(' '); }
  // A run of digits; none gives 0, a value past INT_MAX stays at INT_MAX.
  int number() {
    long long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (v < INT_MAX) v = v * 10 + (*p - '0');
      ++p;
    }
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
  }
};

std::string_view cut(std::string_view text, std::size_t width) { return text.substr(0, width - 1); }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "[", one or two digits, "/", three letters, "/", four digits, ":".
bool opens_stamp(const char* p, const char* end) {
  const char* q = p + 1;
  int digits = 0;
  while (q < end && digits < 3 && is_digit(*q)) ++q, ++digits;
  if (digits < 1 || digits > 2) return false;
  if (end - q < 10 || q[0] != '/' || !is_letter(q[1]) || !is_letter(q[2]) || !is_letter(q[3]) ||
      q[4] != '/') {
    return false;
  }
  for (int i = 5; i < 9; ++i) {
    if (!is_digit(q[i])) return false;
  }
  return q[9] == ':';
}

// nginx writes the basic-auth user raw, blanks and "[" included, so the
// stamp is the first well-formed one before the request's quote rather than
// the third token; a line without one falls back to the token rule and its
// error. Only after the literal "-" of the ident field: a line that starts
// with a virtual host would otherwise load the host as the client address.
const char* find_stamp(const char* from, const char* end) {
  for (const char* p = from; p < end; ++p) {
    if (*p == '"') break;
    if (*p == '[' && opens_stamp(p, end)) return p;
  }
  return nullptr;
}

// "+hhmm" or "-hhmm" after blanks inside the bracket; 0 when unreadable.
// Hours above 23 or minutes above 59 are unreadable too: carried over they
// would give offsets such as +100:39 that no ISO 8601 reader takes.
int read_offset(const char* p, const char* end) {
  p = skip_spaces(p, end);
  if (end - p < 5 || (*p != '+' && *p != '-')) return 0;
  for (int i = 1; i < 5; ++i) {
    if (!is_digit(p[i])) return 0;
  }
  int hours = (p[1] - '0') * 10 + (p[2] - '0');
  int minutes = (p[3] - '0') * 10 + (p[4] - '0');
  if (hours > 23 || minutes > 59) return 0;
  minutes += hours * 60;
  return *p == '-' ? -minutes : minutes;
}

// Rows 5 to 12 of the stamp, from just after its "[": the cursor ends on
// the "]" or the end.
void read_stamp(Cursor& c, DateTime* time, int* utc_offset_minutes) {
  DateTime& t = *time;
  // The shape nginx writes, "31/Aug/2025:00:11:42", read at fixed places:
  // what the field by field reading below gives it, at a fifth of the cost.
  const char* p = c.p;
  if (c.end - p >= 21 && is_digit(p[0]) && is_digit(p[1]) && p[2] == '/' && p[3] != '/' &&
      p[3] != ']' && p[4] != '/' && p[4] != ']' && p[5] != '/' && p[5] != ']' && p[6] == '/' &&
      is_digit(p[7]) && is_digit(p[8]) && is_digit(p[9]) && is_digit(p[10]) && p[11] == ':' &&
      is_digit(p[12]) && is_digit(p[13]) && p[14] == ':' && is_digit(p[15]) && is_digit(p[16]) &&
      p[17] == ':' && is_digit(p[18]) && is_digit(p[19]) && !is_digit(p[20])) {
    const auto two = [](const char* d) { return (d[0] - '0') * 10 + (d[1] - '0'); };
    t.day = two(p);
    t.month = month_name_to_number({p + 3, 3});
    t.year = two(p + 7) * 100 + two(p + 9);
    t.hour = two(p + 12);
    t.minute = two(p + 15);
    t.second = two(p + 18);
    c.p = p + 20;
    *utc_offset_minutes = read_offset(c.p, c.end);
    return;
  }
  t.day = c.number();
  c.skip('/');
  const char* month = c.p;
  // The bracket's end is never part of a month name: "[x]" must not lose its "]".
  while (c.p < c.end && c.p - month < 3 && *c.p != '/' && *c.p != ']') ++c.p;
  t.month = month_name_to_number({month, static_cast<std::size_t>(c.p - month)});
  c.skip('/');
  t.year = c.number();
  c.skip(':');
  t.hour = c.number();
  c.skip(':');
  t.minute = c.number();
  c.skip(':');
  t.second = c.number();
  *utc_offset_minutes = read_offset(c.p, c.end);
}

}  // namespace

bool is_method_token(std::string_view token) {
  if (token.empty() || token.size() > 10) return false;
  for (char c : token) {
    if (!is_letter(c)) return false;
  }
  return true;
}

int leading_number(std::string_view text) {
  Cursor c{text.data(), text.data() + text.size()};
  return c.number();
}

void read_local_time(std::string_view text, DateTime* time, int* utc_offset_minutes) {
  Cursor c{text.data(), text.data() + text.size()};
  read_stamp(c, time, utc_offset_minutes);
}

namespace {

// The method and target of the request text at c.p, or ATYPICAL and the text
// up to its quote; a method token must be followed by something (in a line,
// at least the closing quote), as "GET" alone is no request line.
void read_method_and_target(Cursor& c, ParsedLine* out) {
  const char* request = c.p;
  std::string_view first = c.token();
  if (c.p < c.end && is_method_token(first)) {
    out->method = cut(first, METHOD_WIDTH);
    c.skip_blanks();
    const char* target = c.p;
    c.p = find_blank_or_quote(c.p, c.end);
    out->url_path = cut({target, static_cast<std::size_t>(c.p - target)}, URL_WIDTH);
  } else {
    out->method = "ATYPICAL";
    c.p = request;
    out->url_path = cut(c.until('"'), URL_WIDTH);
  }
}

}  // namespace

void read_request(std::string_view request, ParsedLine* out) {
  Cursor c{request.data(), request.data() + request.size()};
  read_method_and_target(c, out);
}

LineError parse_line_fields(std::string_view line, ParsedLine* out) {
  if (const LogFormat* format = active_log_format()) return match_log_line(*format, line, out);
  Cursor c{line.data(), line.data() + line.size()};

  c.skip_blanks();
  out->ip_address = cut(c.token(), IP_WIDTH);
  c.skip_blanks();
  const bool ident_dash = c.end - c.p >= 2 && c.p[0] == '-' && c.p[1] == ' ';
  const char* stamp = ident_dash ? find_stamp(c.p, c.end) : nullptr;
  if (stamp) {
    c.p = stamp;
  } else {
    for (int i = 0; i < 2; ++i) {  // ident and remote user
      c.token();
      c.skip_blanks();
    }
  }

  if (!c.at('[')) return LineError::no_timestamp;
  ++c.p;
  read_stamp(c, &out->time, &out->utc_offset_minutes);
  c.pass(']');

  c.skip_blanks();
  if (!c.at('"')) return LineError::no_request;
  ++c.p;
  read_method_and_target(c, out);
  c.pass('"');

  c.skip_blanks();
  out->status_code = c.number();
  c.skip_blanks();
  out->bytes_sent = c.number();
  c.skip_blanks();

  if (!c.at('"')) return LineError::no_referrer;
  ++c.p;
  out->referrer = cut(c.until('"'), REFERRER_WIDTH);
  c.skip('"');

  c.skip_blanks();
  if (!c.at('"')) return LineError::no_user_agent;
  ++c.p;
  out->user_agent = cut(c.until('"'), USER_AGENT_WIDTH);
  return LineError::none;
}

namespace {

constexpr const char* kFormatError =
    "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";

}  // namespace

void report_line_error(LineError error, std::string_view line, std::string_view path,
                       long line_number) {
  if (error == LineError::no_match) {
    std::printf("ERROR: Zeile %ld der Datei '", line_number);
    print_escaped(path);
    std::fputs("' passt nicht zum Log-Format.\n", stdout);
    const LogFormat* format = active_log_format();
    if (format) std::printf("Der Abgleich endet %s.\n", log_mismatch_reason(*format, line).c_str());
  } else {
    std::fputs(kFormatError, stdout);
  }
  switch (error) {
    case LineError::no_match: break;
    case LineError::no_timestamp:
      std::fputs(
          "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format "
          "haben:\n[DD/MMM/YYYY:HH:MM:SS +0000]\n",
          stdout);
      break;
    case LineError::no_request:
      std::fputs(
          "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines "
          "Strings zusammen mit dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n",
          stdout);
      break;
    case LineError::no_referrer:
      std::fputs("Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\n", stdout);
      break;
    case LineError::no_user_agent:
    case LineError::none:
      std::fputs(
          "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines "
          "Strings:\n\"Mozilla/5.0; WebProbe/1.0 (+https://scanner.example/about)\"\n",
          stdout);
      break;
  }
  // Control bytes escaped, so a hostile line cannot drive the terminal; the
  // break that ends it is printed as it is.
  std::string_view body = line;
  const bool has_break = !body.empty() && body.back() == '\n';
  if (has_break) body.remove_suffix(1);
  const bool cut = body.size() > SHOWN_LINE_LIMIT;
  if (cut) body = body.substr(0, SHOWN_LINE_LIMIT);
  std::fputs("Logeintrag: ", stdout);
  print_escaped(body);
  if (cut) std::fputs(" ...", stdout);
  if (has_break) std::fputc('\n', stdout);
  std::fputc('\n', stdout);
  cleanup_and_exit();
}

std::string copy_for_report(std::string_view line) {
  std::string kept(line.substr(0, SHOWN_LINE_LIMIT + 1));
  if (kept.size() < line.size() && line.back() == '\n') kept += '\n';
  return kept;
}

namespace {

// Lines parsed within the same second share one formatted time; formatting
// it per line (localtime and strftime) took the generated 1M from 0.43 to 0.63 s.
std::uint32_t parsed_at_now(EntryStore& store) {
  std::time_t now = std::time(nullptr);
  if (now != store.parsed_at_second || store.parsed_at_id >= store.parsed_at_texts.size()) {
    char buf[TIMESTAMP_WIDTH];
    get_current_timestamp(buf, sizeof buf);
    store.parsed_at_id = store.parsed_at_texts.intern(buf);
    store.parsed_at_second = now;
  }
  return store.parsed_at_id;
}

}  // namespace

void hash_fields(ParsedLine* f) {
  f->ip_hash = hash_text(f->ip_address);
  f->url_hash = hash_text(f->url_path);
  f->referrer_hash = hash_text(f->referrer);
  f->user_agent_hash = hash_text(f->user_agent);
}

void prefetch_slots(const ParsedLine& f, const EntryStore& store) {
  store.ip_texts.prefetch(f.ip_hash);
  store.url_texts.prefetch(f.url_hash);
  store.referrer_texts.prefetch(f.referrer_hash);
  store.user_agent_texts.prefetch(f.user_agent_hash);
}

void hash_and_prefetch(ParsedLine* f, const EntryStore& store) {
  hash_fields(f);
  prefetch_slots(*f, store);
}

SourceId::SourceId(std::string_view path) : text_(cut(path, SOURCE_WIDTH)) {}

std::uint32_t SourceId::in(EntryStore& store) {
  if (store_ != &store || releases_ != store.releases) {
    id_ = store.source_texts.intern(text_);
    store_ = &store;
    releases_ = store.releases;
  }
  return id_;
}

void store_parsed_line(const ParsedLine& f, EntryStore& store, int index, SourceId& source) {
  LogEntry& e = store.records[index];
  const std::uint32_t method_id = store.method_texts.intern(f.method);
  e.ip_id = store.ip_texts.intern(f.ip_address, f.ip_hash);
  e.url_id = store.url_texts.intern(f.url_path, f.url_hash);
  const std::uint32_t referrer_id = store.referrer_texts.intern(f.referrer, f.referrer_hash);
  e.small_ids = pack_small_ids(method_id, referrer_id, store.wide_ids);
  e.user_agent_id = store.user_agent_texts.intern(f.user_agent, f.user_agent_hash);
  store.note_origin(index, source.in(store), parsed_at_now(store));
  e.bytes_sent = f.bytes_sent;
  e.packed_stamp = store.pack_stamp(Stamp{f.time, f.status_code, f.utc_offset_minutes});
}

}  // namespace orvantil
