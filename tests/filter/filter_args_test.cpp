/*
 * Feeds command-line filter arguments to parse_filter_argument and compares two texts: what it
 * prints while parsing, and the one-line summary that print_filter_args gives of the stored
 * filters. Both functions work on one shared filter set, so the order of calls matters: reset,
 * parse, then print. Most tests are tables run by a helper that does these steps for each row. The
 * others call the filter functions directly, to look at return values, full lists, raw stored
 * bytes and removal.
 */
#include "filter/filter_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "filter/filter_set.h"
#include "filter/filter_summary.h"
#include "store/entry_store.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

class FilterArgsTest : public test::StateTest {};

// One row of a table. Its arguments go into the same filter set in order, so a row with two of
// them also shows how the second adds to the first or replaces it.
struct Case {
  std::vector<std::string> args;
  std::string printed;  // while parsing
  // Empty when nothing was stored. Otherwise it starts with "-f" and has a blank after every
  // option, also the last, so a blank stands before the line break.
  std::string stored;   // the filter set, as the summary line shows it
};

// The set is emptied before a row, not after it, so rows can't affect each other, yet the filters
// of the last row are still there when this returns. A caller may go on to inspect them.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    reset_filters();
    std::string printed = capture_stdout([&] {
      for (const auto& a : c.args) parse_filter_argument(a.c_str());
    });
    // Names the row in a failure message. It is cut to 80 bytes because some arguments run to
    // thousands of characters.
    std::string label = c.args.empty() ? "" : c.args[0].substr(0, 80);
    EXPECT_EQ(c.printed, printed) << label;
    EXPECT_EQ(c.stored, capture_stdout(print_filter_args)) << label;
  }
}

// Items are split at commas and empty ones vanish without a message, also a lone "!". One bad item
// doesn't stop the rest: of 99,600,100,599 the first two draw a warning and the last two are
// stored. A number too large for any integer type gets the range warning, not the error for text
// that is no number.
TEST_F(FilterArgsTest, SplittingModesAndStatusValues) {
  check({
      {{"--status=200,404"}, "", "-f --status=200,404 \n"},
      {{"--status=!200"}, "", "-f --status=!200 \n"},
      {{"--status=200", "--status=404"}, "", "-f --status=200,404 \n"},
      {{"--status=,200,,404,"}, "", "-f --status=200,404 \n"},
      // Blanks before "!" are dropped; the number itself may follow white space.
      {{"--status=  404, ! 500,  !503"}, "", "-f --status=404,!500,!503 \n"},
      {{"--status=404 "}, "ERROR: Ungültiger Wert im Statuscode-Filter: 404 \n", ""},
      {{"--status=!,  ,!"}, "", ""},
      {{"--status="}, "", ""},
      {{"--status=99,600,100,599,+200,\t201"},
       "WARNING: Invalid status code: 99 (must be 100-599)\n"
       "WARNING: Invalid status code: 600 (must be 100-599)\n",
       "-f --status=100,599,200,201 \n"},
      {{"--status=abc,20x,-,99999999999999999999999"},
       "ERROR: Ungültiger Wert im Statuscode-Filter: abc\n"
       "ERROR: Ungültiger Wert im Statuscode-Filter: 20x\n"
       "ERROR: Ungültiger Wert im Statuscode-Filter: -\n"
       "WARNING: Invalid status code: 99999999999999999999999 (must be 100-599)\n",
       ""},
  });
}

// Each pair has the longest value that is accepted and one a single character longer: 9 and 10 for
// a method, 49 and 50 for an address. A value too long is dropped whole, never shortened, and its
// neighbour is still stored. The last row shows that only the first "=" ends the name, and that
// blanks are dropped before a text but kept after it, hence the two blanks at the end of its
// summary.
TEST_F(FilterArgsTest, TextValuesAndTheirLimits) {
  const std::string ip49(49, '1'), ip50(50, '1');
  const std::string ua255(255, 'u'), ua256(256, 'u');
  const std::string url8191(8191, 'p'), url8192(8192, 'p');
  const std::string note63(63, 'n'), note64(64, 'n');
  check({
      {{"--method=GET,POST,ATYPICAL"}, "", "-f --method=GET,POST,ATYPICAL \n"},
      {{"--method=PROPFINDX,PROPFINDXY"},
       "WARNING: Methoden-Filterwert zu lang: PROPFINDXY\n",
       "-f --method=PROPFINDX \n"},
      {{"--ip=" + ip49 + "," + ip50},
       "WARNING: IP-Adresse zu lang: " + ip50 + "\n",
       "-f --ip=" + ip49 + " \n"},
      {{"--useragent=" + ua255 + ",!" + ua256},
       "WARNING: User agent Filterwert zu lang: " + ua256 + "\n",
       "-f --useragent=" + ua255 + " \n"},
      // The whole value list counts, however long.
      {{"--url=" + url8191 + "," + url8192},
       "WARNING: URL/Payload Filterwert zu lang: " + url8192 + "\n",
       "-f --url=" + url8191 + " \n"},
      {{"--annotation=" + note63 + "," + note64},
       "WARNING: Annotations-Filterwert zu lang: " + note64 + "\n",
       "-f --annotation=" + note63 + " \n"},
      {{"--url=/a?b=c=d, x "}, "", "-f --url=/a?b=c=d,x  \n"},
  });
}

// Parts are checked from the year down, start before end, and the first one out of range ends the
// item: 1969-13-31-24 reports only the year. That comes before the count of parts, so 2025-13 is a
// wrong month and not an incomplete range. Parts after the sixth are ignored, the summary pads to
// two digits, and a start later than its end is stored as it is.
TEST_F(FilterArgsTest, TimeRanges) {
  check({
      {{"--timerange=2025-08-31-08-00-00:2025-08-31-18-00-00"},
       "",
       "-f --timerange=2025-08-31-08-00-00:2025-08-31-18-00-00 \n"},
      {{"--timerange=!2025-8-31-2-0-0:2025-08-31-06-00-00,2025-09-01-00-00-00:2025-09-02-00-00-00"},
       "",
       "-f --timerange=!2025-08-31-02-00-00:2025-08-31-06-00-00,"
       "2025-09-01-00-00-00:2025-09-02-00-00-00 \n"},
      // Empty components are skipped; a component is read up to its first non-digit.
      {{"--timerange=-2025--08-31-14x- +5-0-:2025-08-31-15-30-00-99"},
       "",
       "-f --timerange=2025-08-31-14-05-00:2025-08-31-15-30-00 \n"},
      {{"--timerange=2025-09-01-00-00-00:2025-08-31-00-00-00"},
       "",
       "-f --timerange=2025-09-01-00-00-00:2025-08-31-00-00-00 \n"},
      {{"--timerange=2025-08-31"}, "ERROR: Missing ':' separator in timerange filter\n", ""},
      // Fewer than six parts on either side, the "!" taken off first; a
      // component error is the only message for its item.
      {{"--timerange=2025-08-31:2025-09-01"},
       "WARNING: Unvollständiger Zeitraum, ignoriere: 2025-08-31:2025-09-01\n",
       ""},
      {{"--timerange=!2025-08-31-00-00-00:2025-09-01-00-00,2025-08\x1b:x"},
       "WARNING: Unvollständiger Zeitraum, ignoriere: 2025-08-31-00-00-00:2025-09-01-00-00\n"
       "WARNING: Unvollständiger Zeitraum, ignoriere: 2025-08\\x1B:x\n",
       ""},
      {{"--timerange=2025-13:2025"},
       "ERROR: Startmonat außerhalb des möglichen Bereichs: 13\n",
       ""},
      {{"--timerange=1969-13-31-24-00-00:2025-08-31-00-00-00"},
       "ERROR: Startjahr außerhalb des möglichen Bereichs: 1969\n",
       ""},
      {{"--timerange=2025-13-31-00-00-00:2025-08-31-00-00-00"},
       "ERROR: Startmonat außerhalb des möglichen Bereichs: 13\n",
       ""},
      {{"--timerange=2025-12-0-00-00-00:x"},
       "ERROR: Starttag außerhalb des möglichen Bereichs: 0\n",
       ""},
      {{"--timerange=2025-12-31-24-00-00:x"},
       "ERROR: Startstunde außerhalb des möglichen Bereichs: 24\n",
       ""},
      {{"--timerange=2025-12-31-23-60:x"},
       "ERROR: Startminute außerhalb des möglichen Bereichs: 60\n",
       ""},
      {{"--timerange=2025-12-31-23-59-99999999999:x"},
       "ERROR: Startsekunde außerhalb des möglichen Bereichs: 99999999999\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2101-00"},
       "ERROR: Endjahr außerhalb des möglichen Bereichs: 2101\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2025-0"},
       "ERROR: Endmonat außerhalb des möglichen Bereichs: 0\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2025-1-32"},
       "ERROR: Endtag außerhalb des möglichen Bereichs: 32\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2025-1-1-99"},
       "ERROR: Endstunde außerhalb des möglichen Bereichs: 99\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2025-1-1-1-60"},
       "ERROR: Endminute außerhalb des möglichen Bereichs: 60\n",
       ""},
      {{"--timerange=2025-08-31-00-00-00:2025-08-31-00-00-60"},
       "ERROR: Endsekunde außerhalb des möglichen Bereichs: 60\n",
       ""},
  });
}

// This filter holds one value, not a list, so a later argument replaces an earlier one. "false" is
// stored as "!true", and "!" turns either word round, which makes "!false" the same as "true". The
// words must match exactly, in case and without a blank behind them.
TEST_F(FilterArgsTest, AnnotatedFlag) {
  check({
      {{"--annotated=true"}, "", "-f --annotated=true \n"},
      {{"--annotated=!true"}, "", "-f --annotated=!true \n"},
      {{"--annotated=false"}, "", "-f --annotated=!true \n"},
      {{"--annotated=!false"}, "", "-f --annotated=true \n"},
      {{"--annotated=true", "--annotated=!true"}, "", "-f --annotated=!true \n"},
      {{"--annotated=True,yes,true "},
       "WARNING: Ungültiger Wert für --annotated Filter: True (nur 'true' unterstützt)\n"
       "WARNING: Ungültiger Wert für --annotated Filter: yes (nur 'true' unterstützt)\n"
       "WARNING: Ungültiger Wert für --annotated Filter: true  (nur 'true' unterstützt)\n",
       ""},
  });
}

// A known name is found inside a longer one, as in clientip or status_code, but only in the same
// case. With annotation_ip, which contains two known names, ip wins. An argument that doesn't
// begin with "--" is passed over without a message.
TEST_F(FilterArgsTest, NamesAndMalformedArguments) {
  const std::string long_name = "--" + std::string(200, 'x') + "useragent=bot";
  check({
      {{"--clientip=10.0.0.5"}, "", "-f --ip=10.0.0.5 \n"},
      {{"--status_code=200"}, "", "-f --status=200 \n"},
      {{"--annotation_ip=x"}, "", "-f --ip=x \n"},
      {{long_name}, "", "-f --useragent=bot \n"},
      {{"--STATUS=200"}, "WARNING: Unbekannter Filtertyp: STATUS\n", ""},
      {{"--=200"}, "WARNING: Unbekannter Filtertyp: \n", ""},
      {{"--status"}, "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --status\n", ""},
      {{"-status=200", "status=200"}, "", ""},
      {{"--\x1b]0;x\x07=1"}, "WARNING: Unbekannter Filtertyp: \\x1B]0;x\\x07\n", ""},
      {{"--status=2\x1b[2J"}, "ERROR: Ungültiger Wert im Statuscode-Filter: 2\\x1B[2J\n", ""},
  });
  // The result tells whether the argument had a known name and a "=", not whether a filter was
  // stored: "--url=" and "--ip=!" store nothing and still give 1.
  std::vector<int> results;
  capture_stdout([&] {
    for (const char* a : {"--url=", "--ip=!", "--nothing=1", "--status", "-x=1"}) {
      results.push_back(parse_filter_argument(a));
    }
  });
  // The parentheses keep the commas of the braced list from splitting it into several macro
  // arguments.
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 0}), results);
}

TEST_F(FilterArgsTest, FullListsRefuseEveryFurtherItem) {
  std::string statuses = "--status=";
  // Counting up from 100 keeps the values valid as long as MAX_FILTERS is at most 500. The comma
  // after each number lets more items be appended directly.
  for (int i = 0; i < MAX_FILTERS; ++i) statuses += std::to_string(100 + i) + ",";
  std::string out = capture_stdout([&] {
    parse_filter_argument((statuses + "404,!abc").c_str());
    parse_filter_argument("--timerange=x");  // other lists still accept
    parse_filter_argument("--method=GET");
  });
  // A full list is noticed before the item is examined: abc is refused for want of room, not as a
  // bad number. The same holds below for the time range x, which gets its separator error only
  // while there is room.
  EXPECT_EQ(
      "WARNING: MAX_FILTERS überschritten, ignoriere: 404\n"
      "WARNING: MAX_FILTERS überschritten, ignoriere: abc\n"
      "ERROR: Missing ':' separator in timerange filter\n",
      out);
  EXPECT_EQ(MAX_FILTERS, filter_count(FilterList::status));
  EXPECT_EQ(1, filter_count(FilterList::method));

  for (int i = 0; i < MAX_FILTERS; ++i) add_time_filter({}, {}, FILTER_INCLUDE);
  // One fewer than the limit, as GET already takes a place. Equal values each take one too, or the
  // list would not be full for PUT.
  for (int i = 0; i < MAX_FILTERS - 1; ++i)
    add_text_filter(FilterList::method, "M", FILTER_INCLUDE);
  EXPECT_EQ(
      "WARNING: MAX_FILTERS überschritten, ignoriere: x\n"
      "WARNING: MAX_FILTERS überschritten, ignoriere: PUT\n",
      capture_stdout([] {
        parse_filter_argument("--timerange=x");
        parse_filter_argument("--method=PUT");
      }));
}

// The messages follow the order of the arguments, while the summary has a fixed order of its own:
// the method comes before the address here although it was given after it. The flag's message
// repeats "!false" as typed, where the summary shows the stored meaning, true.
TEST_F(FilterArgsTest, VerboseLinesShowEachAcceptedItem) {
  // Set once for the whole table, since reset_filters leaves it alone.
  flag_verbose = 1;
  check({{{"--status=+200,!404", "--ip=!10.0.0.5", "--method=GET", "--useragent=!bot", "--url=.php",
           "--annotation=SQL", "--annotated=!false",
           "--timerange=!2025-08-31-02-00-00:2025-08-31-06-00-00",
           "--timerange=2025-8-31-8-0-0:2025-08-31-18-00-00"},
          "DEBUG: Filter hinzugefügt: 200\n"
          "DEBUG: Filter hinzugefügt: !404\n"
          "DEBUG: IP-Adressfilter hinzugefügt: !10.0.0.5\n"
          "DEBUG: Methoden-Filter hinzugefügt: GET\n"
          "DEBUG: User Agent Filter hinzugefügt: !bot\n"
          "DEBUG: URL/Payload-Filter hinzugefügt: .php\n"
          "DEBUG: Annotations-Filter hinzugefügt: SQL\n"
          "DEBUG: Annotations-Flag-Filter hinzugefügt: !false\n"
          "DEBUG: Zeitraum-Filter hinzugefügt (ausschließen): 2025-08-31 02:00:00 bis 2025-08-31 "
          "06:00:00\n"
          "DEBUG: Zeitraum-Filter hinzugefügt (einschließen): 2025-08-31 08:00:00 bis 2025-08-31 "
          "18:00:00\n",
          "-f --status=200,!404 --method=GET --ip=!10.0.0.5 --useragent=!bot --url=.php "
          "--timerange=!2025-08-31-02-00-00:2025-08-31-06-00-00,"
          "2025-08-31-08-00-00:2025-08-31-18-00-00 --annotated=true --annotation=SQL \n"}});
}

// Stored as given, shown so that no byte of it can drive the terminal.
TEST_F(FilterArgsTest, SummaryEscapesControlBytes) {
  // In a C++ literal a \x escape takes in every hex digit that follows, so the character after
  // each one here must not be a hex digit.
  check({
      {{"--url=a\x1b]0;owned\x07,!\x7f"}, "", "-f --url=a\\x1B]0;owned\\x07,!\\x7F \n"},
      {{"--useragent=\x01\x1f", "--annotation=\x1b[2J"},
       "",
       "-f --useragent=\\x01\\x1F --annotation=\\x1B[2J \n"},
  });
  // Reads what the last row left in the set, so a row added after it would break this check.
  EXPECT_STREQ("\x01\x1f", filters.useragent_filters[0].text);
}

// An empty set prints nothing at all, not even "-f".
TEST_F(FilterArgsTest, SummaryKeepsOrderAfterRemoval) {
  EXPECT_EQ("", capture_stdout(print_filter_args));
  set_annotated_filter(FILTER_EXCLUDE);
  EXPECT_EQ("-f --annotated=!true \n", capture_stdout(print_filter_args));
  // Without this the annotated option would appear in the last summary as well.
  reset_filters();
  for (const char* ua : {"a", "b", "c"}) add_text_filter(FilterList::useragent, ua, FILTER_EXCLUDE);
  // Positions count from 0, so this takes out b, and a and c keep their order.
  remove_filter(FilterList::useragent, 1);
  EXPECT_EQ("-f --useragent=!a,!c \n", capture_stdout(print_filter_args));
}

}  // namespace
}  // namespace orvantil
