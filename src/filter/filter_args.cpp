/*
 * Turns command line arguments of the form --name=item,item into filters in the global set.
 * parse_filter_argument finds the keyword in the name, parse_filter_values splits the list and
 * takes off each "!", and the keyword's handler checks one item and stores it. A refused item is
 * reported on standard output and skipped, so the items after it still count. The handlers check
 * for a free place before they look at the value.
 */
#include "filter/filter_args.h"

#include <climits>
#include <cstdio>

#include "base/diagnostics.h"
#include "base/text_util.h"
#include "filter/filter_set.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

using Handler = void (*)(std::string_view, int);

// Ties a keyword to the handler for its items. A handler receives one item that is not empty,
// without its "!", and the mode that the "!" stood for.
struct Keyword {
  std::string_view word;
  Handler handler;
};

// The first keyword contained in the name wins.
constexpr Keyword kKeywords[] = {
    {"status", add_parsed_status_filter},
    {"ip", add_parsed_ip_filter},
    {"method", add_parsed_method_filter},
    {"useragent", add_parsed_useragent_filter},
    {"url", add_parsed_url_filter},
    {"timerange", add_parsed_timerange_filter},
    {"annotated", add_parsed_annotated_filter},
    {"annotation", add_parsed_annotation_filter},
};

// Arguments are typed (or pasted from a log): control bytes never reach the terminal raw.
void put_text(std::string_view text) { print_escaped(text); }

// prefix, text and a line break; items can hold anything, so no format.
void print_line(const char* prefix, std::string_view text) {
  std::fputs(prefix, stdout);
  put_text(text);
  std::fputc('\n', stdout);
}

// Puts the "!" back in front, because parse_filter_values has already removed it from the item.
void debug_item(const char* prefix, int mode, std::string_view item) {
  if (!flag_verbose) return;
  std::fputs(prefix, stdout);
  if (mode == FILTER_EXCLUDE) std::fputc('!', stdout);
  print_line("", item);
}

void refuse_full(std::string_view item) {
  print_line("WARNING: MAX_FILTERS überschritten, ignoriere: ", item);
}

struct TextCategory {
  FilterList list;
  // The longest accepted length in bytes, itself included.
  std::size_t longest;
  const char* too_long;
  const char* added;
};

// Common path of the five text filters. The tests come before the store, so an item that is too
// long is dropped whole and never shortened to something that would match more.
void add_text_item(const TextCategory& c, std::string_view item, int mode) {
  if (filter_count(c.list) >= MAX_FILTERS) return refuse_full(item);
  if (item.size() > c.longest) return print_line(c.too_long, item);
  add_text_filter(c.list, item, mode);
  debug_item(c.added, mode, item);
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed. Unlike
// isspace, the test ignores the locale and accepts a negative char.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at *i, moving *i past it; exact up to 18 digits, then
// held at LLONG_MAX, which every range check refuses.
long long read_digits(std::string_view s, std::size_t* i) {
  // Without a digit the result is 0 and *i does not move; a caller that has to tell this from a
  // typed 0 must compare the position.
  long long v = 0;
  while (*i < s.size() && is_digit(s[*i])) {
    int d = s[*i] - '0';
    // The test stands before the multiplication because signed overflow is undefined. It is true
    // exactly when v * 10 + d would pass LLONG_MAX, and stays true once v is held there. For
    // "404", v goes 4, 40, 404.
    v = v > (LLONG_MAX - d) / 10 ? LLONG_MAX : v * 10 + d;
    ++*i;
  }
  return v;
}

struct Component {
  const char* start_message;
  const char* end_message;
  // Both limits are accepted values.
  int low, high;
};

// Indexed by the number of components read so far, so the rows must keep the typed order from year
// to second.
constexpr Component kComponents[6] = {
    {"ERROR: Startjahr außerhalb des möglichen Bereichs: ",
     "ERROR: Endjahr außerhalb des möglichen Bereichs: ", 1970, 2100},
    {"ERROR: Startmonat außerhalb des möglichen Bereichs: ",
     "ERROR: Endmonat außerhalb des möglichen Bereichs: ", 1, 12},
    {"ERROR: Starttag außerhalb des möglichen Bereichs: ",
     "ERROR: Endtag außerhalb des möglichen Bereichs: ", 1, 31},
    {"ERROR: Startstunde außerhalb des möglichen Bereichs: ",
     "ERROR: Endstunde außerhalb des möglichen Bereichs: ", 0, 23},
    {"ERROR: Startminute außerhalb des möglichen Bereichs: ",
     "ERROR: Endminute außerhalb des möglichen Bereichs: ", 0, 59},
    {"ERROR: Startsekunde außerhalb des möglichen Bereichs: ",
     "ERROR: Endsekunde außerhalb des möglichen Bereichs: ", 0, 59},
};

enum class Side { read, refused, incomplete };

// One side "YYYY-MM-DD-HH-MM-SS": each component is checked as soon as it
// is read, so the first bad one is the one reported. refused when a
// component is out of range (reported), incomplete when fewer than six are
// present (not reported here).
Side read_side(std::string_view side, bool is_end, DateTime* out) {
  int values[6];
  int read = 0;
  std::size_t pos = 0;
  // pos may equal the size, which gives one last empty piece after a closing dash; the size plus
  // one, set below when no dash is left, ends the loop.
  while (read < 6 && pos <= side.size()) {
    std::size_t dash = side.find('-', pos);
    std::string_view piece =
        side.substr(pos, dash == std::string_view::npos ? side.npos : dash - pos);
    pos = dash == std::string_view::npos ? side.size() + 1 : dash + 1;
    // Doubled or leading dashes do not count as components, so they cannot shift the ones that
    // follow.
    if (piece.empty()) continue;
    std::size_t i = 0;
    while (i < piece.size() && is_c_space(piece[i])) ++i;
    // Only a plus sign can occur here, since a minus has already acted as the separator.
    if (i < piece.size() && piece[i] == '+') ++i;
    long long v = read_digits(piece, &i);
    const Component& c = kComponents[read];
    // Numbers too long for long long arrive as LLONG_MAX and fail here, and the cast to int below
    // cannot lose anything.
    if (v < c.low || v > c.high) {
      std::fputs(is_end ? c.end_message : c.start_message, stdout);
      std::printf("%lld\n", v);
      return Side::refused;
    }
    values[read++] = static_cast<int>(v);
  }
  // *out is written only when all six are present. The braces below fill DateTime by position, day
  // before month before year, so they depend on the order of its members.
  if (read < 6) return Side::incomplete;
  *out = {values[2], values[1], values[0], values[3], values[4], values[5]};
  return Side::read;
}

}  // namespace

// Returns 1 as soon as a keyword is recognised, even if every item is then refused; 0 means that
// the argument was not taken as a filter.
int parse_filter_argument(const char* argument) {
  std::string_view arg = argument;
  if (arg.substr(0, 2) != "--") return 0;
  // The first "=" divides name and values; later ones belong to the value, so --url=a=b looks for
  // "a=b".
  std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    print_line("WARNING: Ungültiges Filter-Format, kein '=' gefunden: ", arg);
    return 0;
  }
  std::string_view name = arg.substr(2, eq - 2);
  for (const Keyword& k : kKeywords) {
    // The name only has to contain the keyword, so the table order decides when two fit:
    // --ip-status adds status filters.
    if (name.find(k.word) != std::string_view::npos) {
      // Passes the table's word, not the typed name, because parse_filter_values compares for
      // equality.
      parse_filter_values(arg.substr(eq + 1), k.word);
      return 1;
    }
  }
  print_line("WARNING: Unbekannter Filtertyp: ", name);
  return 0;
}

void parse_filter_values(std::string_view values, std::string_view keyword) {
  Handler handler = nullptr;
  for (const Keyword& k : kKeywords) {
    if (k.word == keyword) handler = k.handler;
  }
  if (!handler) return;
  while (true) {
    // Splits at every comma, so an item can never contain one. "200, !404" gives 200 as including
    // and 404 as excluding; spaces are dropped before the "!", not after it.
    std::size_t comma = values.find(',');
    std::string_view item = values.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    int mode = FILTER_INCLUDE;
    if (!item.empty() && item.front() == '!') {
      mode = FILTER_EXCLUDE;
      item.remove_prefix(1);
    }
    // Skips what a doubled comma or a lone "!" leaves behind.
    if (!item.empty()) handler(item, mode);
    // Must come before the removal below: npos + 1 wraps to 0, nothing would be removed and the
    // last item would repeat for ever.
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
}

void add_parsed_status_filter(std::string_view item, int mode) {
  if (filter_count(FilterList::status) >= MAX_FILTERS) return refuse_full(item);
  std::size_t i = 0;
  while (i < item.size() && is_c_space(item[i])) ++i;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  std::size_t digits_at = i;
  long long v = read_digits(item, &i);
  // Refuses an item without digits and one with anything after them, a trailing space included.
  if (i == digits_at || i != item.size()) {
    return print_line("ERROR: Ungültiger Wert im Statuscode-Filter: ", item);
  }
  // A minus sign is read as part of the number, so -404 gets the range warning below, not the
  // error for an invalid value.
  if (negative) v = -v;
  if (v < 100 || v > 599) {
    std::fputs("WARNING: Invalid status code: ", stdout);
    put_text(item);
    std::fputs(" (must be 100-599)\n", stdout);
    return;
  }
  add_status_filter(static_cast<int>(v), mode);
  if (flag_verbose) {
    std::printf("DEBUG: Filter hinzugefügt: %s%d\n", mode == FILTER_EXCLUDE ? "!" : "",
                static_cast<int>(v));
  }
}

void add_parsed_ip_filter(std::string_view item, int mode) {
  // One less than the field width, which keeps a byte for the terminator; the other text handlers
  // do the same.
  add_text_item({FilterList::ip, IP_WIDTH - 1,
                 "WARNING: IP-Adresse zu lang: ", "DEBUG: IP-Adressfilter hinzugefügt: "},
                item, mode);
}

void add_parsed_method_filter(std::string_view item, int mode) {
  add_text_item({FilterList::method, METHOD_WIDTH - 1,
                 "WARNING: Methoden-Filterwert zu lang: ", "DEBUG: Methoden-Filter hinzugefügt: "},
                item, mode);
}

void add_parsed_useragent_filter(std::string_view item, int mode) {
  add_text_item(
      {FilterList::useragent, USER_AGENT_WIDTH - 1,
       "WARNING: User agent Filterwert zu lang: ", "DEBUG: User Agent Filter hinzugefügt: "},
      item, mode);
}

void add_parsed_url_filter(std::string_view item, int mode) {
  add_text_item({FilterList::url, URL_WIDTH - 1, "WARNING: URL/Payload Filterwert zu lang: ",
                 "DEBUG: URL/Payload-Filter hinzugefügt: "},
                item, mode);
}

void add_parsed_annotation_filter(std::string_view item, int mode) {
  add_text_item(
      {FilterList::annotation, ANNOTATION_FILTER_WIDTH - 1,
       "WARNING: Annotations-Filterwert zu lang: ", "DEBUG: Annotations-Filter hinzugefügt: "},
      item, mode);
}

void add_parsed_timerange_filter(std::string_view item, int mode) {
  if (filter_count(FilterList::time) >= MAX_FILTERS) return refuse_full(item);
  std::size_t colon = item.find(':');
  if (colon == std::string_view::npos) {
    std::fputs("ERROR: Missing ':' separator in timerange filter\n", stdout);
    return;
  }
  // Both stay uninitialised until read_side reports Side::read, so nothing may use them before the
  // last test below.
  DateTime start, end;
  Side got = read_side(item.substr(0, colon), false, &start);
  // The end is read only after a good start, so an item gives at most one message.
  if (got == Side::read) got = read_side(item.substr(colon + 1), true, &end);
  // A range that misses a part would leave every record passing, as if
  // filtered: that must not go unsaid.
  if (got == Side::incomplete) print_line("WARNING: Unvollständiger Zeitraum, ignoriere: ", item);
  if (got != Side::read) return;
  add_time_filter(start, end, mode);
  if (flag_verbose) {
    std::printf(
        "DEBUG: Zeitraum-Filter hinzugefügt (%s): %04d-%02d-%02d %02d:%02d:%02d bis "
        "%04d-%02d-%02d %02d:%02d:%02d\n",
        mode == FILTER_EXCLUDE ? "ausschließen" : "einschließen", start.year, start.month,
        start.day, start.hour, start.minute, start.second, end.year, end.month, end.day, end.hour,
        end.minute, end.second);
  }
}

// "false" is the negation of "true": stored as the equivalent mode, while
// the debug line shows the item as typed.
void add_parsed_annotated_filter(std::string_view item, int mode) {
  if (item != "true" && item != "false") {
    std::fputs("WARNING: Ungültiger Wert für --annotated Filter: ", stdout);
    put_text(item);
    std::fputs(" (nur 'true' unterstützt)\n", stdout);
    return;
  }
  // With "!false" the mode is excluding and gets reversed, so the stored filter is the same as for
  // "true".
  set_annotated_filter(item == "true" ? mode
                                      : (mode == FILTER_EXCLUDE ? FILTER_INCLUDE : FILTER_EXCLUDE));
  debug_item("DEBUG: Annotations-Flag-Filter hinzugefügt: ", mode, item);
}

}  // namespace orvantil
