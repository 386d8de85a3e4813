/*
 * Checks how access-log lines are split into fields and how the result is stored. Tables pair a
 * line with the fields or the error that parse_line_fields must give, and read_local_time is also
 * tested directly on stamps at the edge of the usual shape. The last tests load a line into the
 * global store at several thread counts and check the ids that SourceId gives a file name in
 * separate stores.
 */
#include "input/line_parser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>

#include "support/test_support.h"

namespace orvantil {
namespace {

// The line ends with one more quoted field after the user agent, so each case built on it also
// shows that such a field does not disturb the others.
constexpr const char* kHelpLine =
    R"(0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] "GET /.git/config HTTP/1.1" 400 255 "-" "Mozilla/5.0" "-")";

// A line and what each parsed field must hold. The time is the one written in the stamp; the zone
// offset is kept beside it and not applied.
struct LineCase {
  const char* name;
  std::string line;
  const char* ip;
  const char* method;
  std::string url_path;
  int status;
  int bytes;
  DateTime time;  // day, month, year, hour, minute, second
  int offset;     // minutes
  std::string referrer;
  std::string user_agent;
};

// Puts request between the quotes of an otherwise fixed line. The tail follows the closing quote
// and so must begin with a blank; replacing it changes status, bytes, referrer and user agent
// together.
std::string with(const std::string& request, const std::string& tail = R"( 200 5 "-" "ua")") {
  return R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] ")" + request + "\"" + tail;
}

const DateTime kMar5{5, 3, 2024, 14, 2, 9};

// Must stand above kLines, which copies it: objects with run-time initialisers in one source file
// are set up in the order of their definitions.
const LineCase kHelpCase = {
    "the help's example line", kHelpLine, "0.0.0.0", "GET",        "/.git/config", 400, 255,
    {31, 8, 2025, 0, 11, 42},  0,         "-",       "Mozilla/5.0"};

// Another line that must read as the fields of c.
LineCase same_fields(LineCase c, const char* name, std::string line) {
  // c is a copy, so only the new case gets another name and line, and its expected fields stay
  // those of the case passed in.
  c.name = name;
  c.line = std::move(line);
  return c;
}

// A request without a method of at most ten letters, a blank and a target is ATYPICAL and goes
// whole into the URL. An offset of -0530 becomes -(5 * 60 + 30) = -330, while -0573 and +2400 give
// 0. "June" is read as Jun, month 6, but its "e" stands where the slash should, so year, clock and
// offset stay 0. In the raw strings \x16 is four characters of text, not one byte.
const LineCase kLines[] = {
    kHelpCase,
    {"dash request is atypical", with("-"), "1.2.3.4", "ATYPICAL", "-", 200, 5, kMar5, 0, "-",
     "ua"},
    {"empty request is atypical", with(""), "1.2.3.4", "ATYPICAL", "", 200, 5, kMar5, 0, "-", "ua"},
    {"method without target is atypical", with("GET"), "1.2.3.4", "ATYPICAL", "GET", 200, 5, kMar5,
     0, "-", "ua"},
    {"ten letters are a method, cut to nine", with("UNCHECKOUT /x HTTP/1.1"), "1.2.3.4",
     "UNCHECKOU", "/x", 200, 5, kMar5, 0, "-", "ua"},
    {"eleven letters are atypical", with("UNCHECKOUTS /x HTTP/1.1"), "1.2.3.4", "ATYPICAL",
     "UNCHECKOUTS /x HTTP/1.1", 200, 5, kMar5, 0, "-", "ua"},
    {"binary request keeps its blanks", with(R"(\x16\x03\x01 \x00)"), "1.2.3.4", "ATYPICAL",
     R"(\x16\x03\x01 \x00)", 200, 5, kMar5, 0, "-", "ua"},
    {"tab inside the token makes it atypical", with("GET\t/x HTTP/1.1"), "1.2.3.4", "ATYPICAL",
     "GET\t/x HTTP/1.1", 200, 5, kMar5, 0, "-", "ua"},
    {"numbers too large are clamped", with("GET / HTTP/1.1", R"( 99999999999 2147483648 "-" "ua")"),
     "1.2.3.4", "GET", "/", 2147483647, 2147483647, kMar5, 0, "-", "ua"},
    {"fields are cut to their widths",
     std::string(60, 'a') + R"( - - [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 ")" +
         std::string(200, 'r') + R"(" ")" + std::string(300, 'u') + "\"",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "GET", "/", 200, 5, kMar5, 0,
     std::string(127, 'r'), std::string(255, 'u')},
    {"url kept to 8191 bytes, later fields still read",
     with("GET /" + std::string(20000, 'p') + " HTTP/1.1", R"( 414 9 "ref" "agent")"), "1.2.3.4",
     "GET", "/" + std::string(8190, 'p'), 414, 9, kMar5, 0, "ref", "agent"},
    {"zone offsets are kept",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 -0530] "GET / HTTP/1.1" 200 5 "-" "ua")", "1.2.3.4",
     "GET", "/", 200, 5, kMar5, -330, "-", "ua"},
    {"widest real offsets are kept",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 -2359] "GET / HTTP/1.1" 200 5 "-" "ua")", "1.2.3.4",
     "GET", "/", 200, 5, kMar5, -1439, "-", "ua"},
    {"minutes above 59 are no offset",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 -0573] "GET / HTTP/1.1" 200 5 "-" "ua")", "1.2.3.4",
     "GET", "/", 200, 5, kMar5, 0, "-", "ua"},
    {"hours above 23 are no offset",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +2400] "GET / HTTP/1.1" 200 5 "-" "ua")", "1.2.3.4",
     "GET", "/", 200, 5, kMar5, 0, "-", "ua"},
    {"unknown month gives 1",
     R"(1.2.3.4 - - [05/Foo/2024:14:02:09 +0200] "GET / HTTP/1.1" 200 5 "-" "ua")",
     "1.2.3.4",
     "GET",
     "/",
     200,
     5,
     {5, 1, 2024, 14, 2, 9},
     120,
     "-",
     "ua"},
    {"four-letter month stops the year",
     R"(1.2.3.4 - - [05/June/2024:14:02:09 +0200] "GET / HTTP/1.1" 200 5 "-" "ua")",
     "1.2.3.4",
     "GET",
     "/",
     200,
     5,
     {5, 6, 0, 0, 0, 0},
     0,
     "-",
     "ua"},
    {"user name with a blank",
     R"(1.2.3.4 - bob smith [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 "-" "ua")",
     "1.2.3.4", "GET", "/", 200, 5, kMar5, 0, "-", "ua"},
    {"user name cannot forge the date",
     R"(1.2.3.4 - x [01/Jan/2000 [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 "-" "ua")",
     "1.2.3.4", "GET", "/", 200, 5, kMar5, 0, "-", "ua"},
    same_fields(kHelpCase, "line break and forwarded-for field are ignored",
                std::string(kHelpLine) + "\r\n"),
    {"empty referrer and user agent",
     R"(::1 - - [05/Mar/2024:14:02:09 +0000] "PUT /a HTTP/1.1" 201 0 "" "")", "::1", "PUT", "/a",
     201, 0, kMar5, 0, "", ""},
};

TEST(ParseLineFields, FillsEveryField) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.name);
    ParsedLine f;
    // A refused line ends the whole test here, as its fields would mean nothing. The field checks
    // below go on after a mismatch, so one run shows every wrong field of a line.
    ASSERT_EQ(LineError::none, parse_line_fields(c.line, &f));
    EXPECT_EQ(c.ip, f.ip_address);
    EXPECT_EQ(c.method, f.method);
    EXPECT_EQ(c.url_path, f.url_path);
    EXPECT_EQ(c.status, f.status_code);
    EXPECT_EQ(c.bytes, f.bytes_sent);
    EXPECT_EQ(c.time.day, f.time.day);
    EXPECT_EQ(c.time.month, f.time.month);
    EXPECT_EQ(c.time.year, f.time.year);
    EXPECT_EQ(c.time.hour, f.time.hour);
    EXPECT_EQ(c.time.minute, f.time.minute);
    EXPECT_EQ(c.time.second, f.time.second);
    EXPECT_EQ(c.offset, f.utc_offset_minutes);
    EXPECT_EQ(c.referrer, f.referrer);
    EXPECT_EQ(c.user_agent, f.user_agent);
  }
}

struct BadLine {
  const char* name;
  std::string line;
  LineError error;
};

// The error names the part at which reading stopped, which can lie after the faulty one: a dash
// for the status or the bytes is reported as no_referrer, the field that follows the numbers.
const BadLine kBadLines[] = {
    {"empty line", "\n", LineError::no_timestamp},
    {"blanks only", "  \t \n", LineError::no_timestamp},
    {"one dash instead of two", R"(1.2.3.4 - [bad "GET / HTTP/1.1" 200 5 "-" "ua")",
     LineError::no_timestamp},
    {"no quote before the request",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] GET / 200 5 "-" "ua")", LineError::no_request},
    {"dash for the status",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" - 5 "-" "ua")",
     LineError::no_referrer},
    {"dash for the bytes",
     R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 - "-" "ua")",
     LineError::no_referrer},
    {"no user agent", R"(1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 "-")",
     LineError::no_user_agent},
};

TEST(ParseLineFields, RejectsMalformedLines) {
  for (const auto& c : kBadLines) {
    SCOPED_TRACE(c.name);
    ParsedLine f;
    // Only the error is compared; nothing here fixes what a refused line leaves in f.
    EXPECT_EQ(c.error, parse_line_fields(c.line, &f));
  }
}

TEST(ParseLineFields, FallsBackToTheThirdTokenWithoutAWellFormedStamp) {
  ParsedLine f;
  // A host before the address shifts the tokens: the stamp is looked for
  // only after the ident field's "-", so the token rule rejects the line
  // rather than take the host for the client.
  EXPECT_EQ(
      LineError::no_timestamp,
      parse_line_fields(
          R"(www.example 1.2.3.4 - - [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 "-" "ua")",
          &f));
  // Without a proper stamp the bracket's place decides. Counting tokens from 0, [x] stands in
  // place 4 here because of the extra host, and in place 3 in the accepted line at the end.
  EXPECT_EQ(
      LineError::no_timestamp,
      parse_line_fields(R"(www.example 1.2.3.4 - - [x] "GET / HTTP/1.1" 200 5 "-" "ua")", &f));
  // The stamp is well formed, but the ident field is "-x" and not "-", so it is not searched for,
  // and place 3 holds "bob" instead of a bracket.
  EXPECT_EQ(
      LineError::no_timestamp,
      parse_line_fields(
          R"(1.2.3.4 -x - bob smith [05/Mar/2024:14:02:09 +0000] "GET / HTTP/1.1" 200 5 "-" "ua")",
          &f));
  // A bracket that opens no stamp still passes when it stands in third place.
  ASSERT_EQ(LineError::none,
            parse_line_fields(R"(1.2.3.4 - - [x] "GET / HTTP/1.1" 200 5 "-" "ua")", &f));
}

// A target ends at its blank or at the request's quote, wherever that falls
// among the bytes that are scanned together.
TEST(ParseLineFields, TargetEndsAtItsBlankOrQuoteAtEveryLength) {
  // Lengths 1 to 40 put the end of the target before, on and after the edges of 8, 16 and 32 byte
  // steps. The second request has no protocol, so there the closing quote ends the target, and the
  // method must still be read as GET.
  for (std::size_t n = 1; n <= 40; ++n) {
    const std::string target = "/" + std::string(n - 1, 'x');
    for (const std::string& request : {"GET " + target + " HTTP/1.1", "GET " + target}) {
      SCOPED_TRACE(request);
      const std::string line = with(request);
      ParsedLine f;
      ASSERT_EQ(LineError::none, parse_line_fields(line, &f));
      EXPECT_EQ(target, f.url_path);
      EXPECT_EQ("GET", f.method);
    }
  }
}

// The shape nginx writes is read at fixed places, any other field by field:
// both must give what the field rules say, at the edges of that shape too.
TEST(ReadLocalTime, ReadsEveryShapeAsTheFieldRulesSay) {
  struct StampCase {
    const char* text;
    DateTime time;  // day, month, year, hour, minute, second
    int offset;
  };
  // Most entries miss the fixed shape by a byte or so. Numbers run to the next non-digit whatever
  // their width, so the year 20245 and the second 91 are kept, and 99:99:99 shows that the clock
  // is not checked for range. Month names are case-sensitive: "mar" is unknown and gives 1. An
  // offset of -0230 is -(2 * 60 + 30) = -150.
  const StampCase cases[] = {
      {"31/Aug/2025:00:11:42 +0000", {31, 8, 2025, 0, 11, 42}, 0},
      {"05/Mar/2024:14:02:09 -0230", {5, 3, 2024, 14, 2, 9}, -150},
      {"5/Mar/2024:14:02:09 +0100", {5, 3, 2024, 14, 2, 9}, 60},
      {"05/Mar/20245:14:02:09 +0100", {5, 3, 20245, 14, 2, 9}, 60},
      {"05/Mar/2024:14:02:091 +0100", {5, 3, 2024, 14, 2, 91}, 60},
      {"05/mar/2024:14:02:09 +0100", {5, 1, 2024, 14, 2, 9}, 60},
      {"05/Mar/2024:14:02:09", {5, 3, 2024, 14, 2, 9}, 0},
      {"05/Mar/2024:14:02:09 +2400", {5, 3, 2024, 14, 2, 9}, 0},
      {"99/Xyz/0000:99:99:99 +0000", {99, 1, 0, 99, 99, 99}, 0},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.text);
    DateTime t{};
    // No case expects -1, so a stamp without a zone passes only if read_local_time itself sets the
    // offset to 0.
    int offset = -1;
    read_local_time(c.text, &t, &offset);
    EXPECT_EQ(c.time.day, t.day);
    EXPECT_EQ(c.time.month, t.month);
    EXPECT_EQ(c.time.year, t.year);
    EXPECT_EQ(c.time.hour, t.hour);
    EXPECT_EQ(c.time.minute, t.minute);
    EXPECT_EQ(c.time.second, t.second);
    EXPECT_EQ(c.offset, offset);
  }
}

// The local time now, as the loader writes a record's parse time.
std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, whereas localtime may return a buffer shared by the
  // whole process.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class StoredRecord : public test::AtThreadCount {};
// Runs each TEST_P of StoredRecord once for every thread count in kLoaderThreads, so the same
// expectations hold for each way of loading.
INSTANTIATE_TEST_SUITE_P(Loaders, StoredRecord, ::testing::ValuesIn(test::kLoaderThreads),
                         test::thread_name);

TEST_P(StoredRecord, NamesItsFileAndTheLocalTimeOfTheLoad) {
  // Taken on both sides of the load, so the record's own time must lie between them. The texts
  // resolve whole seconds and are often equal, hence the checks that allow equality.
  const std::string before = local_time_now();
  test::load_lines_for_test({kHelpLine}, "logs/access.log");
  const std::string after = local_time_now();
  // Must hold before the record at index 0 is read below.
  ASSERT_EQ(1, total_entries);
  const LogEntry& e = all_entries[0];
  EXPECT_EQ("0.0.0.0", e.ip_address());
  EXPECT_EQ("/.git/config", e.url_path());
  EXPECT_EQ("logs/access.log", OriginCursor().source_file(0));
  // Same width and field order on both sides, so the texts order as the times do.
  const std::string parsed(OriginCursor().parsing_timestamp(0));
  EXPECT_EQ(before.size(), parsed.size()) << parsed;
  EXPECT_LE(before, parsed);
  EXPECT_GE(after, parsed);
  // Loading alone sets no labels; the annotation pass does that, and it has not run here.
  EXPECT_EQ(0u, all_entries.labels(0));
}

// A file's name is looked up once per store; a stale id after the store let
// go of everything would name no text, or another file's.
TEST(SourceId, NamesItsPathInEachStoreAndAgainAfterARelease) {
  EntryStore first, second;
  // Takes id 0 in the first store, so the path gets id 1 there but 0 in the second. An id
  // remembered without its store would show up as wrong.
  first.source_texts.intern("other.log");
  const std::string path = "logs/" + std::string(300, 'a');
  SourceId source(path);
  EXPECT_EQ(1u, source.in(first));
  // Asking again must return the same id without adding a text, so the pool stays at two.
  EXPECT_EQ(1u, source.in(first));
  EXPECT_EQ(2u, first.source_texts.size());
  EXPECT_EQ(std::string_view(path).substr(0, SOURCE_WIDTH - 1), first.source_texts.view(1));
  EXPECT_EQ(0u, source.in(second));
  // The release empties the pool, so the remembered id 1 no longer names anything. The path has to
  // be added again and, now being the first text, gets id 0.
  first.release();
  EXPECT_EQ(0u, source.in(first));
  EXPECT_EQ(1u, first.source_texts.size());
}

}  // namespace
}  // namespace orvantil
