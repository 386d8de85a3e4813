/*
 * Drives the filter menus through scripted input and checks both the captured screen text and the
 * shared global `filters` they change. The delete tests fill `filters` directly and then answer
 * the numbered list, while the dialogue tests start at the set menu and run once per text
 * category. A script has to hold one line for each prompt in order, including the repeated prompt
 * after a refused answer. The last test runs both menus on one script, so a freed slot can be seen
 * to be usable again.
 */
#include "console/filter_menus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_input.h"
#include "filter/filter_set.h"
#include "support/scripted_stdin.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;
using test::ScriptedStdin;

class FilterMenusTest : public test::StateTest {
 protected:
  // Status 200, 404, 500, method GET and the annotated flag.
  void add_mixed_filters() {
    // The tests count on these five entries being listed in this order, with 404 as number 2 and
    // the annotated flag last.
    add_status_filter(200, FILTER_INCLUDE);
    add_status_filter(404, FILTER_EXCLUDE);
    add_status_filter(500, FILTER_INCLUDE);
    add_text_filter(FilterList::method, "GET", FILTER_INCLUDE);
    set_annotated_filter(FILTER_EXCLUDE);
  }
};

TEST_F(FilterMenusTest, DeleteNumbersAcrossCategoriesAndKeepsOrder) {
  add_mixed_filters();
  std::string out;
  {
    // With five filters listed, 6 is just out of range and brings the prompt back; 2 then removes
    // status 404.
    ScriptedStdin in("6\n2\n");
    out = capture_stdout(menu_delete_filters);
  }
  EXPECT_EQ(
      "\nFILTER LÖSCHEN\nAktuelle Filter:\n\n"
      " 1. Status-Code: 200 (einschließen)\n"
      " 2. Status-Code: 404 (ausschließen)\n"
      " 3. Status-Code: 500 (einschließen)\n"
      " 4. HTTP-Methode: \"GET\" (einschließen)\n"
      " 5. Annotierte Einträge (ausschließen)\n"
      "Filter zum Löschen auswählen (1-5) oder 0 für Abbrechen: "
      "ERROR: Wert muss zwischen 0 und 5 liegen. Bitte erneut versuchen.\n"
      "Filter zum Löschen auswählen (1-5) oder 0 für Abbrechen: Status-Code Filter gelöscht.\n",
      out);
  ASSERT_EQ(2, filter_count(FilterList::status));
  EXPECT_EQ(200, filters.status_filters[0].code);
  EXPECT_EQ(500, filters.status_filters[1].code);

  {
    // The numbers close up after a deletion: 200, 500, GET and the flag are now 1 to 4, so 4 means
    // the flag and no longer GET.
    ScriptedStdin in("4\n");
    out = capture_stdout(menu_delete_filters);
  }
  EXPECT_NE(std::string::npos, out.find("Annotations-Flag-Filter gelöscht.\n"));
  EXPECT_EQ(0, filters.annotated_filter.active);
  EXPECT_EQ(3, active_filter_count());
}

TEST_F(FilterMenusTest, DeleteCancelsOnZeroAndEveryLetter) {
  add_mixed_filters();
  // The filters are added once, before the loop, because a cancelled deletion must leave all five
  // for the next answer.
  for (const char* answer : {"0\n", "b\n", "m\n", "q\n"}) {
    ScriptedStdin in(answer);
    capture_stdout(menu_delete_filters);
    EXPECT_EQ(5, active_filter_count()) << answer;
  }
}

TEST_F(FilterMenusTest, DeleteListShowsControlBytesEscaped) {
  add_text_filter(FilterList::method, "G\x1b", FILTER_INCLUDE);
  add_text_filter(FilterList::ip, "10.0.0.1\x07", FILTER_INCLUDE);
  add_text_filter(FilterList::useragent, "\x1b]0;owned\x07", FILTER_EXCLUDE);
  add_text_filter(FilterList::url, "/a\x7f", FILTER_INCLUDE);
  add_text_filter(FilterList::annotation, "\x1b[2J", FILTER_INCLUDE);
  std::string out;
  {
    ScriptedStdin in("0\n");
    out = capture_stdout(menu_delete_filters);
  }
  // The doubled backslashes expect visible text such as \x1B instead of the raw byte, which a
  // terminal would act on: ESC [2J clears the screen.
  EXPECT_EQ(
      "\nFILTER LÖSCHEN\nAktuelle Filter:\n\n"
      " 1. HTTP-Methode: \"G\\x1B\" (einschließen)\n"
      " 2. IP-Adresse: 10.0.0.1\\x07 (einschließen)\n"
      " 3. User-Agent: \"\\x1B]0;owned\\x07\" (ausschließen)\n"
      " 4. URL-Pfad: \"/a\\x7F\" (einschließen)\n"
      " 5. Annotations-Filter: \"\\x1B[2J\" (einschließen)\n"
      "Filter zum Löschen auswählen (1-5) oder 0 für Abbrechen: ",
      out);
}

// Each text dialogue accepts its longest word whole and refuses one more.
struct TextCase {
  const char* name;
  const char* choice;
  FilterList list;
  // Length in bytes, without the newline that ends the answer.
  int longest;
};

// GoogleTest finds this by argument lookup and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The text and mode of the first filter of a text category.
struct Stored {
  // Borrowed from the entry in `filters`, so it must be read before that filter is deleted or
  // replaced.
  const char* text;
  int mode;
};
// Reads entry 0 without checking that it exists, so callers first assert a count of 1. A list not
// named here, such as status, falls through to the annotation entry.
Stored first_filter(FilterList list) {
  switch (list) {
    case FilterList::ip: return {filters.ip_filters[0].text, filters.ip_filters[0].mode};
    case FilterList::useragent:
      return {filters.useragent_filters[0].text, filters.useragent_filters[0].mode};
    case FilterList::method:
      return {filters.method_filters[0].text, filters.method_filters[0].mode};
    case FilterList::url: return {filters.url_filters[0].text, filters.url_filters[0].mode};
    default: return {filters.annotation_filters[0].text, filters.annotation_filters[0].mode};
  }
}

class TextDialogueTest : public FilterMenusTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextDialogueTest, StoresTheLongestWordWhole) {
  const TextCase& c = GetParam();
  std::string longest(static_cast<std::size_t>(c.longest), 'a');
  std::string out;
  int result;
  {
    // For ip this sends 49 bytes, which are refused, then 48, which are stored; 2 picks exclude
    // and b leaves the menu. The refused line must be consumed whole, or its tail would answer the
    // next prompt.
    ScriptedStdin in(std::string(c.choice) + "\n" + longest + "a\n" + longest + "\n2\nb\n");
    out = capture_stdout([&] { result = menu_set_filters(); });
  }
  EXPECT_EQ(NAV_BACK, result);
  EXPECT_NE(std::string::npos, out.find("ERROR: Eingabe zu lang. Bitte erneut versuchen.\n"));
  ASSERT_EQ(1, filter_count(c.list));
  const Stored stored = first_filter(c.list);
  EXPECT_EQ(longest, stored.text);
  EXPECT_EQ(FILTER_EXCLUDE, stored.mode);
}

// The "-f" line of the status screen must say what the dialogue stored: a
// leading "!" would read as an exclusion there, a comma as two items. The
// prompt comes again; a "!" later in the text is kept.
TEST_P(TextDialogueTest, RefusesWhatTheFLineCannotSay) {
  const TextCase& c = GetParam();
  std::string out;
  {
    // All three words fit even the shortest limit, 8 for the method, so a refusal here comes from
    // the characters and not from the length.
    ScriptedStdin in(std::string(c.choice) + "\n!moz\na,b\nmoz!\n1\nb\n");
    out = capture_stdout([&] { menu_set_filters(); });
  }
  const std::string refused = "ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n";
  const std::size_t first = out.find(refused);
  ASSERT_NE(std::string::npos, first) << out;
  const std::size_t second = out.find(refused, first + refused.size());
  ASSERT_NE(std::string::npos, second) << out;
  EXPECT_EQ(std::string::npos, out.find(refused, second + refused.size())) << out;
  // Between the two refusals: the prompt once more, nothing else.
  const std::string prompt = out.substr(first + refused.size(), second - first - refused.size());
  // The text between the refusals must already occur before the first one, which shows that the
  // same prompt was repeated.
  EXPECT_NE(std::string::npos, out.substr(0, first).rfind(prompt)) << out;
  ASSERT_EQ(1, filter_count(c.list));
  EXPECT_STREQ("moz!", first_filter(c.list).text);
  EXPECT_EQ(FILTER_INCLUDE, first_filter(c.list).mode);
}

INSTANTIATE_TEST_SUITE_P(AllTextCategories, TextDialogueTest,
                         ::testing::Values(TextCase{"ip", "2", FilterList::ip, 48},
                                           TextCase{"useragent", "4", FilterList::useragent, 254},
                                           TextCase{"method", "5", FilterList::method, 8},
                                           TextCase{"url", "6", FilterList::url, 8190},
                                           TextCase{"annotation", "8", FilterList::annotation, 62}),
                         test::case_name);

TEST_F(FilterMenusTest, FullListRefusesBeforeAnyPromptUntilOneIsDeleted) {
  // Distinct codes from 200 upwards let the end of the test tell which entry went and where the
  // others moved.
  for (int i = 0; i < MAX_FILTERS; ++i) add_status_filter(200 + i, FILTER_INCLUDE);
  std::string out;
  {
    // The refusal asks for no code, so b already answers the menu again.
    ScriptedStdin in("1\nb\n");
    out = capture_stdout(menu_set_filters);
  }
  EXPECT_NE(
      std::string::npos,
      out.find("Auswahl: ERROR: Maximale Anzahl Status-Code Filter erreicht (100)!\n\nPREVIEW:"));
  EXPECT_EQ(std::string::npos, out.find("Status Code eingeben"));
  EXPECT_EQ(MAX_FILTERS, filter_count(FilterList::status));

  {
    // The first 1 deletes entry 1, status 200; the remaining lines add 404 as an include filter
    // and leave the set menu.
    ScriptedStdin in("1\n1\n404\n1\nb\n");
    out = capture_stdout([] {
      menu_delete_filters();
      menu_set_filters();
    });
  }
  EXPECT_NE(std::string::npos, out.find("Status-Code Filter hinzugefügt. Gesamt: 100\n"));
  // Deleting moves the later entries down one place, so 201 comes first, and the new 404 takes the
  // last slot, index 99.
  EXPECT_EQ(201, filters.status_filters[0].code);
  EXPECT_EQ(404, filters.status_filters[MAX_FILTERS - 1].code);
}

}  // namespace
}  // namespace orvantil
