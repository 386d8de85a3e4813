/*
 * Checks the CSV export from its smallest pieces up to a written file: the time text with its
 * offset, the quoting of a field through the buffered sink, the tag list, and the name of the file
 * produced. Field tests send text through a CsvSink into a temporary file and compare the bytes
 * read back, so quoting and buffering are tested together. The tag text is itself passed through
 * the field writer once, because its quotes must be doubled a second time there.
 */
#include "report/csv_export.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

// --- datetime column ---

struct TimeCase {
  const char* name;
  DateTime time;
  int offset_minutes;
  // The buffer size the function is told, not the real one. It must stay below 80, because the
  // test reads the byte just behind it.
  std::size_t size;
  const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class IsoTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimeTest, WritesTheLinesOwnOffset) {
  const TimeCase& c = GetParam();
  char buf[80];
  // The filler makes a write beyond the stated size visible: with size 11, buf[11] must still be
  // '#' afterwards.
  std::memset(buf, '#', sizeof buf);
  std::size_t n = format_iso8601_time(buf, c.size, c.time, c.offset_minutes);
  EXPECT_STREQ(buf, c.text);
  // The result is the length actually stored, unlike snprintf's: for size 11 it is 10, the date
  // without its terminator, and for size 1 it is 0.
  EXPECT_EQ(n, std::strlen(c.text));
  EXPECT_EQ(buf[c.size], '#');  // nothing written past the buffer
}

// The order is day, month, year, hour, minute, second, so this is 5 March 2024, 14:02:09.
constexpr DateTime kMarch{5, 3, 2024, 14, 2, 9};

INSTANTIATE_TEST_SUITE_P(
    Times, IsoTimeTest,
    ::testing::Values(
        TimeCase{"east_of_utc", kMarch, 120, 32, "2024-03-05T14:02:09+02:00"},
        TimeCase{"west_with_minutes", kMarch, -330, 32, "2024-03-05T14:02:09-05:30"},
        TimeCase{"utc", kMarch, 0, 32, "2024-03-05T14:02:09+00:00"},
        TimeCase{"fourteen_hours", kMarch, 14 * 60, 32, "2024-03-05T14:02:09+14:00"},
        TimeCase{"year_padded_to_four", {1, 1, 24, 0, 0, 0}, 0, 32, "0024-01-01T00:00:00+00:00"},
        TimeCase{
            "five_digit_year", {31, 12, 12345, 23, 59, 59}, 60, 32, "12345-12-31T23:59:59+01:00"},
        TimeCase{"largest_day",
                 {2147483647, 1, 2024, 0, 0, 0},
                 0,
                 64,
                 "2024-01-2147483647T00:00:00+00:00"},
        TimeCase{"cut_to_the_date", kMarch, 120, 11, "2024-03-05"},
        TimeCase{"room_for_the_terminator_only", kMarch, 120, 1, ""}),
    test::case_name);

// --- quoted fields ---

std::string sink_output(void (*fill)(CsvSink&, const std::string&), const std::string& text,
                        bool* ok) {
  std::FILE* f = std::tmpfile();
  {
    // The inner scope ends the sink's life before the file is read back and closed, so the sink
    // never outlives its FILE.
    CsvSink sink(f);
    // fill is a plain function pointer, which a lambda converts to only without captures; the text
    // therefore travels as an argument.
    fill(sink, text);
    *ok = sink.flush();
  }
  return test::read_and_close(f);
}

std::string field_of(const std::string& text) {
  bool ok = false;
  std::string out =
      sink_output([](CsvSink& s, const std::string& t) { write_csv_field(s, t); }, text, &ok);
  EXPECT_TRUE(ok);
  return out;
}

TEST(CsvFieldTest, DoublesQuotesAndNothingElse) {
  struct {
    std::string text, field;
  } cases[] = {
      {"", "\"\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"a,b\\c\nd\xc3\xa4\t", "\"a,b\\c\nd\xc3\xa4\t\""},
      {"we\"ird.log", "\"we\"\"ird.log\""},
  };
  for (const auto& c : cases) EXPECT_EQ(field_of(c.text), c.field) << c.text;
}

TEST(CsvFieldTest, TextsBeyondTheBufferArriveWhole) {
  // Quotes on both sides of the buffer's size, and a text larger than it.
  std::string text(CsvSink::kCapacity * 2 + 7, 'x');
  for (std::size_t i = 0; i < text.size(); i += CsvSink::kCapacity / 3) text[i] = '"';
  // Puts a doubled character at the last index of a buffer-sized stretch, besides the regularly
  // spaced ones, so that pairs of quotes meet the buffer's edge in varied positions.
  text[CsvSink::kCapacity - 1] = '"';
  std::string expected = "\"";
  for (char c : text) {
    expected += c;
    if (c == '"') expected += '"';
  }
  expected += '"';
  EXPECT_EQ(field_of("lead") + field_of(text), field_of("lead") + expected);
  bool ok = false;
  // Many small fields must survive repeated flushes too. Each a"b becomes six bytes, and
  // write_csv_field adds no separator, so 300000 fields give 1800000 bytes and the last twelve are
  // two whole fields.
  std::string many = sink_output(
      [](CsvSink& s, const std::string& t) {
        for (int i = 0; i < 300000; ++i) write_csv_field(s, t);
      },
      "a\"b", &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(many.size(), 300000u * 6);
  EXPECT_EQ(many.substr(many.size() - 12), "\"a\"\"b\"\"a\"\"b\"");
}

TEST(CsvFieldTest, FailedWritesAreReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full) << "/dev/full is needed to test";
  // Without stdio's own buffer the failed write surfaces in the sink's flush instead of waiting
  // until fclose. setvbuf has to come before any other operation on the stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  {
    CsvSink sink(full);
    write_csv_field(sink, "x");
    EXPECT_FALSE(sink.flush());
  }
  std::fclose(full);
}

// --- tag column ---

TEST(TagTextTest, ListsEveryLabelQuoted) {
  struct {
    const char* annotation;
    const char* tag;
  } cases[] = {
      {"Git Access", "[ \"Git Access\" ]"},
      {"Config Access,Scanner/Bot", "[ \"Config Access\",\"Scanner/Bot\" ]"},
      {"Long Payload,Git Access,Config Access,WP Attack,DB Tool Access,",
       "[ \"Long Payload\",\"Git Access\",\"Config Access\",\"WP Attack\",\"DB Tool Access\" ]"},
      {",A,,B,", "[ \"A\",\"B\" ]"},
      {"Blocked Acce", "[ \"Blocked Acce\" ]"},
  };
  // The old content shows that build_tag_text replaces the string rather than appending to it.
  // Empty parts vanish, as in ",A,,B,", while a label cut short is listed as it stands.
  std::string tag = "left over";
  for (const auto& c : cases) {
    build_tag_text(c.annotation, &tag);
    EXPECT_EQ(tag, c.tag);
  }
  build_tag_text("Config Access,Scanner/Bot", &tag);
  EXPECT_EQ(field_of(tag), "\"[ \"\"Config Access\"\",\"\"Scanner/Bot\"\" ]\"");
}

// --- the file name ---

using ExportNameTest = test::StateTest;

TEST_F(ExportNameTest, GivenNamesAreCutTo90) {
  test::TempDir dir;
  std::string base = dir.path() + "/";
  // Pads the path to exactly 100 characters. The directory part must be shorter than 90, so that
  // the cut falls among the n's and the file still lands in the temporary directory.
  base += std::string(100 - base.size(), 'n');
  std::string out = capture_stdout([&] { EXPECT_TRUE(export_filtered_entries(base.c_str())); });
  std::string file = base.substr(0, 90) + ".csv";
  EXPECT_EQ(test::read_file(file), test::kCsvHeader);  // no records loaded
  EXPECT_NE(out.find("'" + file + "'"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvantil
