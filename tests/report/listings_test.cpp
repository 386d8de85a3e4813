/*
 * Checks the text that the record listings print, character by character. A test builds access-log
 * lines with line_for, loads them into the shared store, may annotate them and add status filters,
 * then captures what a listing writes to standard output and compares it with expected rows. Those
 * rows are put together from shared column pieces, so a change to a column width shows up in many
 * tests at once. Loading has to come before annotating, because labels are attached to records
 * already in the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/listings.h"

#include "annotate/annotator.h"
#include "filter/filter_set.h"
#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

// These tests work on the shared store and filters and count on starting with neither records nor
// filters: EmptyResults prints before it loads anything, and a leftover exclusion of status 404 or
// 200 would hide rows expected elsewhere.
class ListingsTest : public test::StateTest {};

// Everything but address, URL and status is fixed, which lets kRest stand for the rest of a row. A
// record with another status than 200 cannot be compared through kRest.
std::string line_for(const std::string& ip, const std::string& url, int status = 200) {
  return ip + " - - [05/Mar/2024:14:02:09 +0000] \"GET " + url + " HTTP/1.1\" " +
         std::to_string(status) + " 512 \"-\" \"Mozilla/5.0\" \"-\"";
}

const std::string& kHeader = test::kListingHeader;
using test::kAnnotatedRule;
using test::kFilteredRule;

// The columns of a line_for row from the status to the annotation; the
// columns before it are written out in each row below.
const std::string kRest =
    "| 200    | 512   | Mozilla/5.0                          | 05.03.2024 14:02:09 | ";

// Annotation columns: right-aligned in 31 places in the filtered listing,
// left-aligned in 18 in the annotated one.
const std::string kNoLabel = "                               ";
// 21 blanks and 10 letters make up the 31 places.
const std::string kGitFiltered = "                     Git Access";
// 18 blanks and 13 letters, again 31 places.
const std::string kConfigFiltered = "                  Config Access";

// The annotation is handed in as an argument, so the record needs no labels of its own. An empty
// one must still fill its column, and one of 39 characters must overrun the 18 places uncut.
TEST_F(ListingsTest, RowAlignsTheAnnotationByListing) {
  test::load_lines_for_test({line_for("10.0.0.1", "/.git/config")});
  // Refers into the store, so nothing may be loaded again while the cases run.
  const LogEntry& e = all_entries[0];
  struct Case {
    std::string_view annotation;
    ListingStyle style;
    std::string last_column;
  } cases[] = {
      {"Git Access", ListingStyle::filtered, kGitFiltered},
      {"", ListingStyle::filtered, kNoLabel},
      {"Git Access", ListingStyle::annotated, "Git Access        "},
      {"Git Access,Config Access,Sensitive File", ListingStyle::annotated,
       "Git Access,Config Access,Sensitive File"},
  };
  for (const Case& c : cases) {
    std::string out = capture_stdout([&] { print_listing_row(e, c.annotation, c.style); });
    EXPECT_EQ("10.0.0.1         | GET     | /.git/config           " + kRest + c.last_column + "\n",
              out)
        << c.annotation;
  }
}

// The address has 39 characters for 16 places and the URL 40 for 22. Neither may be cut: one blank
// still follows each, and the later columns keep their own widths but move right by 23 + 18 = 41
// places.
TEST_F(ListingsTest, LongValuesArePrintedWholeAndShiftTheRow) {
  std::string url = "/" + std::string(39, 'u');  // 40 characters
  std::string ip = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  test::load_lines_for_test({line_for(ip, url)});
  std::string out =
      capture_stdout([] { print_listing_row(all_entries[0], "", ListingStyle::annotated); });
  EXPECT_EQ(
      "2001:0db8:85a3:0000:0000:8a2e:0370:7334 | GET     | "
      "/uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu " +
          kRest + "                  \n",
      out);
}

// Day, month and clock parts are padded to two digits while the year is not: 0999 comes out as
// 999, and the stamp column gets no blank to make up for the missing digit.
TEST_F(ListingsTest, TimeHasLeadingZerosAndTheWholeYear) {
  test::load_lines_for_test(
      {"1.2.3.4 - - [01/Jan/0999:03:04:05 +0000] \"PUT /x HTTP/1.1\" 404 0 \"-\" \"a\" \"-\""});
  std::string out =
      capture_stdout([] { print_listing_row(all_entries[0], "", ListingStyle::annotated); });
  EXPECT_EQ(
      "1.2.3.4          | PUT     | /x                     | 404    | 0     | "
      "a                                    | 01.01.999 03:04:05 |                   \n",
      out);
}

// The filtered listing's row of line_for("10.0.0.<n>", "/p").
std::string numbered_row(int n) {
  // Pads the address to 16 places: 8 characters and 8 blanks below 10, 9 and 7 from there on. With
  // n of 100 or more the row would no longer line up.
  return "10.0.0." + std::to_string(n) + (n < 10 ? "        " : "       ") +
         " | GET     | /p                     " + kRest + kNoLabel + "\n";
}

// A limit of 10 ends the rows after record 9 and gives the closing line for a preview; 0 means no
// limit and gives the other closing line.
TEST_F(ListingsTest, PreviewStopsAtItsLimitInStoreOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back(line_for("10.0.0." + std::to_string(i), "/p"));
  test::load_lines_for_test(lines);

  std::string rows;
  for (int i = 0; i < 10; ++i) rows += numbered_row(i);
  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule + rows +
                "\nInsgesamt 10 Einträge in der Vorschau.\n",
            capture_stdout([] { show_filtered_entries(10); }));

  // Extends the ten rows already compared, so the full listing must begin with exactly the
  // preview's rows.
  for (int i = 10; i < 50; ++i) rows += numbered_row(i);
  EXPECT_EQ(
      "\nLOGDATEN:\n" + kHeader + kFilteredRule + rows + "\nInsgesamt 50 Einträge gefunden.\n",
      capture_stdout([] { show_filtered_entries(0); }));
}

// Records are judged on the pool in pieces of 4096: the rows must come in
// store order whichever piece and whichever bit of a piece holds them.
TEST_F(ListingsTest, RowsOfManyPiecesComeInStoreOrder) {
  // The filler has status 404, which the filter below excludes, leaving just the nine records
  // written over it.
  std::vector<std::string> lines(9000, line_for("10.9.9.9", "/p", 404));
  std::vector<std::string> rows;  // of the passing records, in store order
  // The indexes sit on the edges: 63 and 64 on either side of a 64-bit word, 4095 to 4097 and 8191
  // to 8192 around the piece borders, and 8999 at the end of a last piece that holds only 808
  // records.
  for (int i : {0, 63, 64, 4095, 4096, 4097, 8191, 8192, 8999}) {
    // One of them annotated, for the annotated listing.
    const std::string url = (i == 4097 ? "/.git/r" : "/r") + std::to_string(i);
    lines[static_cast<std::size_t>(i)] = line_for("10.0.0.1", url);
    // The URL's 22 places and the blank before the bar. A URL longer than 23 characters would wrap
    // this unsigned subtraction; the longest here has 11.
    rows.push_back("10.0.0.1         | GET     | " + url + std::string(23 - url.size(), ' ') +
                   kRest + (i == 4097 ? kGitFiltered : kNoLabel) + "\n");
  }
  test::load_lines_for_test(lines);
  annotate_suspicious_entries();
  add_status_filter(404, FILTER_EXCLUDE);
  auto first = [&](std::size_t n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += rows[k];
    return text;
  };

  EXPECT_EQ(
      "\nLOGDATEN:\n" + kHeader + kFilteredRule + first(9) + "\nInsgesamt 9 Einträge gefunden.\n",
      capture_stdout([] { show_filtered_entries(0); }));
  // The fifth passing record is 4096, the first of the second piece. The limit therefore takes
  // effect inside a piece, and 4097 right behind it must stay out.
  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule + first(5) +
                "\nInsgesamt 5 Einträge in der Vorschau.\n",
            capture_stdout([] { show_filtered_entries(5); }));
  EXPECT_EQ("\nLOGEINTRÄGE MIT ANNOTATION\n" + kHeader + kAnnotatedRule +
                "10.0.0.1         | GET     | /.git/r4097            " + kRest +
                "Git Access        \n\nInsgesamt 1 annotierte Einträge angezeigt.\n",
            capture_stdout(show_annotated_entries));
}

// The closing line counts the rows printed, 3, and not the limit of 10. It still speaks of a
// preview although nothing was left out.
TEST_F(ListingsTest, PreviewOfFewerRecordsThanTheLimit) {
  test::load_lines_for_test({line_for("a", "/1"), line_for("b", "/2"), line_for("c", "/3")});
  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule +
                "a                | GET     | /1                     " + kRest + kNoLabel + "\n" +
                "b                | GET     | /2                     " + kRest + kNoLabel + "\n" +
                "c                | GET     | /3                     " + kRest + kNoLabel + "\n" +
                "\nInsgesamt 3 Einträge in der Vorschau.\n",
            capture_stdout([] { show_filtered_entries(10); }));
}

// With no rows, the filtered listing prints its zero count and then a notice, while the annotated
// listing prints the notice alone.
TEST_F(ListingsTest, EmptyResults) {
  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule +
                "\nInsgesamt 0 Einträge gefunden.\n"
                "Keine Einträge gefunden, die dem Filter entsprechen.\n",
            capture_stdout([] { show_filtered_entries(0); }));
  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule +
                "\nInsgesamt 0 Einträge in der Vorschau.\n"
                "Keine Einträge gefunden, die dem Filter entsprechen.\n",
            capture_stdout([] { show_filtered_entries(10); }));

  // Records without labels never appear in the annotated listing.
  test::load_lines_for_test({line_for("10.0.0.1", "/index.html")});
  EXPECT_EQ("\nLOGEINTRÄGE MIT ANNOTATION\n" + kHeader + kAnnotatedRule +
                "Keine annotierten Einträge gefunden, die dem Filter entsprechen.\n",
            capture_stdout(show_annotated_entries));
}

// Record c has a .git URL but status 404, so the filter keeps it out of both listings. Record b
// passes without a label and shows up in the filtered listing only, which makes three rows there
// and two in the annotated one.
TEST_F(ListingsTest, ListingsShowOnlyPassingRecordsWithTheirLabels) {
  test::load_lines_for_test({line_for("a", "/.git/config"), line_for("b", "/index.html"),
                             line_for("c", "/.git/HEAD", 404), line_for("d", "/.env")});
  annotate_suspicious_entries();
  add_status_filter(404, FILTER_EXCLUDE);

  EXPECT_EQ("\nLOGDATEN:\n" + kHeader + kFilteredRule +
                "a                | GET     | /.git/config           " + kRest + kGitFiltered +
                "\n" + "b                | GET     | /index.html            " + kRest + kNoLabel +
                "\n" + "d                | GET     | /.env                  " + kRest +
                kConfigFiltered + "\n" + "\nInsgesamt 3 Einträge gefunden.\n",
            capture_stdout([] { show_filtered_entries(0); }));
  EXPECT_EQ("\nLOGEINTRÄGE MIT ANNOTATION\n" + kHeader + kAnnotatedRule +
                "a                | GET     | /.git/config           " + kRest +
                "Git Access        \n"
                "d                | GET     | /.env                  " +
                kRest +
                "Config Access     \n"
                "\nInsgesamt 2 annotierte Einträge angezeigt.\n",
            capture_stdout(show_annotated_entries));

  // Both exclusions now apply together. The three remaining records have status 200, so nothing
  // passes, and the notice is the same as for records without labels.
  add_status_filter(200, FILTER_EXCLUDE);
  EXPECT_EQ("\nLOGEINTRÄGE MIT ANNOTATION\n" + kHeader + kAnnotatedRule +
                "Keine annotierten Einträge gefunden, die dem Filter entsprechen.\n",
            capture_stdout(show_annotated_entries));
}

}  // namespace
}  // namespace orvantil
