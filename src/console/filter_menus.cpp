/*
 * Runs the console dialogues that add, delete and empty filters in the global filter set.
 * menu_filter_management loops and hands each choice to the add, delete or reset menu; m travels
 * back up through return values, while q at a menu ends the run inside read_menu_choice. An add
 * dialogue asks for its value, then its mode, and stores only after both, so leaving it early
 * changes nothing. Navigation codes are negative, so one int can carry either a code or an answer.
 * The delete screen walks kDeleteOrder once to number the filters and again to find the chosen
 * one.
 */
#include "console/filter_menus.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_util.h"
#include "console/console_input.h"
#include "console/filter_docs.h"
#include "console/main_menu.h"
#include "console/menu_screen.h"
#include "filter/filter_set.h"

namespace orvantil {

namespace {

// A line that shows a typed text in the middle: before, text, after.
struct Framed {
  const char* before;
  const char* after;
};

// The five text categories share one dialogue; only these values differ.
struct TextDialogue {
  FilterList list;
  const char* name;  // in the limit and added messages
  const char* prompt;
  // Must not exceed kLongestBuffer, because add_text_dialogue reads into an array of that size and
  // passes this value as the limit.
  int buffer_size;  // longest accepted text is two less
  Framed include_line;
  Framed exclude_line;
};

constexpr TextDialogue kIpDialogue{FilterList::ip,
                                   "IP-Filter",
                                   "IP-Adresse eingeben: ",
                                   50,
                                   {"1. Einschließen (nur IP ", " anzeigen)"},
                                   {"2. Ausschließen (IP ", " NICHT anzeigen)"}};
constexpr TextDialogue kUserAgentDialogue{
    FilterList::useragent,
    "User-Agent Filter",
    "User-Agent Suchtext eingeben (z.B. 'chrome', 'bot', 'scanner'): ",
    256,
    {"1. Einschließen (nur User-Agents mit '", "')"},
    {"2. Ausschließen (User-Agents mit '", "' NICHT anzeigen)"}};
// A size of 10 accepts up to 8 characters, which is exactly the length of ATYPICAL; a smaller
// value would shut out the special value the prompt offers.
constexpr TextDialogue kMethodDialogue{
    FilterList::method,
    "Method-Filter",
    "HTTP-Methode eingeben (z.B. 'GET', 'POST', 'PUT', Sonderwert: 'ATYPICAL'): ",
    10,
    {"1. Einschließen (nur Methode '", "')"},
    {"2. Ausschließen (Methode '", "' NICHT anzeigen)"}};
constexpr TextDialogue kUrlDialogue{
    FilterList::url,
    "URL-Filter",
    "URL-Pfad Suchtext eingeben (z.B. '.git', '.php', '/admin', 'wp-'): ",
    8192,
    {"1. Einschließen (nur URLs mit '", "')"},
    {"2. Ausschließen (URLs mit '", "' NICHT anzeigen)"}};
constexpr TextDialogue kAnnotationDialogue{
    FilterList::annotation,
    "Annotations-Filter",
    "Annotations-Suchtext eingeben (z.B. 'Long Payload', 'SQL'): ",
    64,
    {"1. Einschließen (nur Annotationen mit '", "')"},
    {"2. Ausschließen (Annotationen mit '", "' NICHT anzeigen)"}};

// Size of the one array that serves all five text dialogues. It equals the largest buffer_size,
// the URL dialogue's, and has to grow with it.
constexpr int kLongestBuffer = 8192;

const char* mode_word(int mode) { return mode == FILTER_EXCLUDE ? "ausschließen" : "einschließen"; }

// A typed text as the terminal may show it, terminated either way: the view
// is the whole text or the whole buffer.
const char* shown(const char* text, std::string* buffer) {
  // The result points into text or into *buffer, so both must stay alive and unchanged until the
  // line is printed.
  return escape_control(text, buffer).data();
}

// True when the list has room; otherwise says so.
bool has_room(int count, const char* name) {
  // Tested before the first question, so nobody types a value that the list could not take.
  if (count < MAX_FILTERS) return true;
  std::printf("ERROR: Maximale Anzahl %s erreicht (%d)!\n", name, MAX_FILTERS);
  return false;
}

// The closing question of every dialogue: a mode, or a navigation code.
int ask_filter_mode(const char* include_line, const char* exclude_line) {
  std::printf("\nFilter-Typ wählen:\n%s\n%s\n", include_line, exclude_line);
  int answer = safe_read_integer("Auswahl: ", 1, 2);
  // Callers recognise a navigation code by mode < 0, which works only while FILTER_INCLUDE and
  // FILTER_EXCLUDE are not negative.
  if (answer < 0) return answer;
  return answer == 2 ? FILTER_EXCLUDE : FILTER_INCLUDE;
}

// The same question with the typed text set into both lines. The pieces go straight to printf, not
// through a fixed buffer, because a URL text may have thousands of characters. For GET the first
// line reads "1. Einschließen (nur Methode 'GET')".
int ask_filter_mode(const Framed& include_line, const Framed& exclude_line, const char* typed) {
  std::string buffer;
  const char* text = shown(typed, &buffer);
  std::printf("\nFilter-Typ wählen:\n%s%s%s\n%s%s%s\n", include_line.before, text,
              include_line.after, exclude_line.before, text, exclude_line.after);
  int answer = safe_read_integer("Auswahl: ", 1, 2);
  if (answer < 0) return answer;
  return answer == 2 ? FILTER_EXCLUDE : FILTER_INCLUDE;
}

void add_status_dialogue() {
  if (!has_room(filter_count(FilterList::status), "Status-Code Filter")) return;
  int code = safe_read_integer("Status Code eingeben (z.B. 200, 404, 500): ", 100, 599);
  // Accepted codes start at 100, so a negative value can only be a navigation code.
  if (code < 0) return;
  // With a three-digit code the longer line, the excluding one, takes 45 bytes in UTF-8 with its
  // terminator, so neither is cut at 64.
  char include_line[64], exclude_line[64];
  std::snprintf(include_line, sizeof include_line, "1. Einschließen (nur Status %d anzeigen)",
                code);
  std::snprintf(exclude_line, sizeof exclude_line, "2. Ausschließen (Status %d NICHT anzeigen)",
                code);
  int mode = ask_filter_mode(include_line, exclude_line);
  if (mode < 0) return;
  add_status_filter(code, mode);
  // The count is read again after the addition, so the message gives the list's size as it is now.
  std::printf("Status-Code Filter hinzugefügt. Gesamt: %d\n", filter_count(FilterList::status));
}

// The status screen prints the filters as a "-f" line to start a run
// with: a leading "!" would read there as an exclusion and a comma as two
// items. The dialogue asks for the mode itself, so neither is needed here.
// 0 with a text in text, or a navigation code.
int read_filter_text(const TextDialogue& d, char* text) {
  for (;;) {
    int nav = safe_read_string(d.prompt, text, d.buffer_size);
    const std::string_view typed(text);
    // A navigation code leaves first, before the text rules apply. Otherwise "!admin" and "a,b"
    // are refused and asked for again, while "a!b" passes, since only a leading "!" has a meaning
    // on the command line.
    if (nav != 0 || (!typed.starts_with('!') && typed.find(',') == typed.npos)) return nav;
    std::fputs("ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n", stdout);
  }
}

void add_text_dialogue(const TextDialogue& d) {
  if (!has_room(filter_count(d.list), d.name)) return;
  // Left uninitialised: its content counts only once read_filter_text has returned 0.
  char text[kLongestBuffer];
  // Every result but 0 is a navigation code; the buffer then holds just the letter, which must not
  // become a filter.
  if (read_filter_text(d, text) != 0) return;
  int mode = ask_filter_mode(d.include_line, d.exclude_line, text);
  if (mode < 0) return;
  add_text_filter(d.list, text, mode);
  std::printf("%s hinzugefügt. Gesamt: %d\n", d.name, filter_count(d.list));
}

// Year first, as people say dates; false when the user navigated away.
bool read_date_time(DateTime* t) {
  struct Field {
    int DateTime::*member;
    const char* prompt;
    int min, max;
  };
  // The row order is the order of the questions, and the member pointer says where each answer
  // goes, so a row can move without touching the loop. Both limits are inclusive.
  static constexpr Field kFields[] = {
      {&DateTime::year, "Jahr (z.B. 2025): ", 1970, 2100},
      {&DateTime::month, "Monat (1-12): ", 1, 12},
      {&DateTime::day, "Tag (1-31): ", 1, 31},
      {&DateTime::hour, "Stunde (0-23): ", 0, 23},
      {&DateTime::minute, "Minute (0-59): ", 0, 59},
      {&DateTime::second, "Sekunde (0-59): ", 0, 59},
  };
  for (const Field& f : kFields) {
    int value = safe_read_integer(f.prompt, f.min, f.max);
    // Tests for less than zero because 0 is a proper hour, minute or second. On false the fields
    // answered so far stay written, so the caller must drop *t.
    if (value < 0) return false;
    t->*f.member = value;
  }
  return true;
}

void add_time_dialogue() {
  if (!has_room(filter_count(FilterList::time), "Zeitraum-Filter")) return;
  std::fputs("\nZEITRAUM FILTER HINZUFÜGEN\nSTARTZEIT:\n", stdout);
  DateTime start{}, end{};
  // Leaving at any of the twelve date questions returns before add_time_filter, so no half-entered
  // range reaches the set.
  if (!read_date_time(&start)) return;
  std::fputs("\nENDZEIT:\n", stdout);
  if (!read_date_time(&end)) return;
  int mode = ask_filter_mode("1. Einschließen (nur Ereignisse IN diesem Zeitraum)",
                             "2. Ausschließen (Ereignisse in diesem Zeitraum NICHT anzeigen)");
  if (mode < 0) return;
  add_time_filter(start, end, mode);
  std::printf("Zeitraum-Filter hinzugefügt. Gesamt: %d\n", filter_count(FilterList::time));
}

// Has no room check, unlike the other add dialogues: the flag is a single setting with a mode, not
// a list that can fill up.
void add_annotated_dialogue() {
  int mode = ask_filter_mode("1. Einschließen (nur Einträge mit Annotationen)",
                             "2. Ausschließen (Einträge mit Annotationen NICHT anzeigen)");
  if (mode < 0) return;
  set_annotated_filter(mode);
  std::fputs("Annotations-Flag Filter hinzugefügt.\n", stdout);
}

// The delete screen's order of categories (not the add menu's). The
// annotated flag has no list: it counts as one filter while it is set.
struct Listed {
  bool annotated_flag;
  // Read only when annotated_flag is false; the flag's own row carries status just to fill the
  // field. Code that uses a row must therefore test annotated_flag first.
  FilterList list;
  const char* deleted;
};
// Fixes the numbers on the delete screen. A new category needs a row here and a case in
// print_listed; without the row, its filters could raise the highest number offered while that
// number deletes nothing.
constexpr Listed kDeleteOrder[] = {
    {false, FilterList::status, "Status-Code Filter gelöscht.\n"},
    {false, FilterList::method, "Method-Filter gelöscht.\n"},
    {false, FilterList::ip, "IP-Filter gelöscht.\n"},
    {false, FilterList::useragent, "User-Agent Filter gelöscht.\n"},
    {false, FilterList::url, "URL-Filter gelöscht.\n"},
    {false, FilterList::time, "Zeitraum-Filter gelöscht.\n"},
    {true, FilterList::status, "Annotations-Flag-Filter gelöscht.\n"},
    {false, FilterList::annotation, "Annotations-Filter gelöscht.\n"},
};

int listed_count(const Listed& c) {
  return c.annotated_flag ? (filters.annotated_filter.active ? 1 : 0) : filter_count(c.list);
}

// number is the position on the whole screen, k the index within the category. k must be below
// listed_count(c), since the arrays are read without a check; for the annotated flag it is
// ignored.
void print_listed(int number, const Listed& c, int k) {
  const FilterSet& f = filters;
  // Declared outside the switch so that the text shown() returns is still there when printf reads
  // it.
  std::string buffer;
  if (c.annotated_flag) {
    std::printf("%2d. Annotierte Einträge (%s)\n", number, mode_word(f.annotated_filter.mode));
    return;
  }
  switch (c.list) {
    case FilterList::status: {
      const StatusFilter& s = f.status_filters[k];
      std::printf("%2d. Status-Code: %d (%s)\n", number, s.code, mode_word(s.mode));
      break;
    }
    case FilterList::method: {
      const MethodFilter& m = f.method_filters[k];
      std::printf("%2d. HTTP-Methode: \"%s\" (%s)\n", number, shown(m.text, &buffer),
                  mode_word(m.mode));
      break;
    }
    case FilterList::ip: {
      const IpFilter& i = f.ip_filters[k];
      std::printf("%2d. IP-Adresse: %s (%s)\n", number, shown(i.text, &buffer), mode_word(i.mode));
      break;
    }
    case FilterList::useragent: {
      const UserAgentFilter& u = f.useragent_filters[k];
      std::printf("%2d. User-Agent: \"%s\" (%s)\n", number, shown(u.text, &buffer),
                  mode_word(u.mode));
      break;
    }
    case FilterList::url: {
      const UrlFilter& u = f.url_filters[k];
      std::printf("%2d. URL-Pfad: \"%s\" (%s)\n", number, shown(u.text, &buffer),
                  mode_word(u.mode));
      break;
    }
    case FilterList::time: {
      const TimeRangeFilter& t = f.time_filters[k];
      // Prints the day first, although the dialogue asks for the year first; the two-digit fields
      // are padded with zeros so that the ranges line up.
      std::printf("%2d. Zeitraum: %02d.%02d.%d %02d:%02d:%02d - %02d.%02d.%d %02d:%02d:%02d (%s)\n",
                  number, t.start.day, t.start.month, t.start.year, t.start.hour, t.start.minute,
                  t.start.second, t.end.day, t.end.month, t.end.year, t.end.hour, t.end.minute,
                  t.end.second, mode_word(t.mode));
      break;
    }
    case FilterList::annotation: {
      const AnnotationFilter& a = f.annotation_filters[k];
      std::printf("%2d. Annotations-Filter: \"%s\" (%s)\n", number, shown(a.text, &buffer),
                  mode_word(a.mode));
      break;
    }
  }
}

// Expects k as an index within the category, not the number from the screen; menu_delete_filters
// converts it.
void delete_listed(const Listed& c, int k) {
  if (c.annotated_flag) {
    clear_annotated_filter();
  } else {
    remove_filter(c.list, k);
  }
  std::fputs(c.deleted, stdout);
}

}  // namespace

int menu_set_filters() {
  for (;;) {
    // Drawn again on every round, so a filter just added already shows in the preview and in the
    // counts.
    show_status();
    print_menu("FILTER HINZUFÜGEN",
               {"1. Status-Code (exakte Suche)", "2. IP-Adresse (exakte Suche)",
                "3. Zeitraum (Start- und Endzeit)", "4. User-Agent (Teilstring-Suche)",
                "5. HTTP-Methode (Teilstring-Suche)", "6. URL-Pfad (Teilstring-Suche)",
                "7. Hat Annotation", "8. Annotation (Teilstring-Suche)"});
    int choice = read_menu_choice();
    switch (choice) {
      case 1: add_status_dialogue(); break;
      case 2: add_text_dialogue(kIpDialogue); break;
      case 3: add_time_dialogue(); break;
      case 4: add_text_dialogue(kUserAgentDialogue); break;
      case 5: add_text_dialogue(kMethodDialogue); break;
      case 6: add_text_dialogue(kUrlDialogue); break;
      case 7: add_annotated_dialogue(); break;
      case 8: add_text_dialogue(kAnnotationDialogue); break;
      case NAV_BACK:
      // The code is handed on unchanged because the caller treats the two differently: b shows the
      // management menu again, m leaves that one too.
      case NAV_MAIN_MENU: return choice;
      case NAV_INVALID: break;
      // Reached by 0 and by 9 to 999, numbers that can be read but have no item. Input that is no
      // number at all came in as NAV_INVALID above.
      default: std::fputs("ERROR: Ungültige Auswahl! Bitte wählen Sie 1-8 oder b/m/q.\n", stdout);
    }
  }
}

void menu_delete_filters() {
  int active = active_filter_count();
  if (active == 0) {
    std::fputs("Keine Filter gesetzt zum Löschen.\n", stdout);
    return;
  }
  std::fputs("\nFILTER LÖSCHEN\nAktuelle Filter:\n\n", stdout);
  // Runs on across the categories, so the printed numbers go from 1 upwards without a gap.
  int number = 0;
  for (const Listed& c : kDeleteOrder) {
    for (int k = 0, n = listed_count(c); k < n; ++k) print_listed(++number, c, k);
  }
  char prompt[96];
  // The text takes 59 bytes in UTF-8 without the number, so even a ten-digit count fits into 96.
  std::snprintf(prompt, sizeof prompt,
                "Filter zum Löschen auswählen (1-%d) oder 0 für Abbrechen: ", active);
  int chosen = safe_read_integer(prompt, 0, active);
  if (chosen <= 0) return;  // 0 or any navigation letter cancels
  // Turns the screen number into a category and an index by taking off the size of each category
  // passed. With 2 status, 0 method and 3 IP filters, 4 becomes 2 after status, stays 2 after
  // method and then fits into the 3 IP filters: index 1, the second one.
  for (const Listed& c : kDeleteOrder) {
    int n = listed_count(c);
    if (chosen <= n) {
      delete_listed(c, chosen - 1);
      // Must leave at once: the deletion has changed the counts, and going on would match the
      // number against later categories.
      return;
    }
    chosen -= n;
  }
}

int menu_reset_filters() {
  std::fputs("\nFILTER ZURÜCKSETZEN\n", stdout);
  int active = active_filter_count();
  if (active == 0) {
    std::fputs("Keine Filter gesetzt zum Zurücksetzen.\n", stdout);
    return 0;
  }
  std::printf("WARNING: Alle %d Filter werden gelöscht!\n\n", active);
  print_menu_items({"1. Ja, alle Filter löschen", "2. Abbrechen"});
  // Asked once, without a loop. Only 1 empties the set; a wrong number or unusable input leaves it
  // as it is and returns 0, which brings the management menu back.
  switch (read_menu_choice()) {
    case 1:
      reset_filters();
      std::fputs("Alle Filter zurückgesetzt.\n", stdout);
      break;
    case 2: std::fputs("Zurücksetzen abgebrochen.\n", stdout); break;
    case NAV_BACK:
    case NAV_INVALID: break;
    case NAV_MAIN_MENU: return NAV_MAIN_MENU;
    default: std::fputs("ERROR: Ungültige Auswahl! Bitte wählen Sie 1-2 oder b/m/q.\n", stdout);
  }
  return 0;
}

void menu_filter_management() {
  // The documentation stays directly above the menu that follows it.
  bool docs_shown = false;
  for (;;) {
    if (!docs_shown) show_status();
    // Cleared on every round, so the documentation holds back the status screen just once.
    docs_shown = false;
    print_menu("FILTER VERWALTEN",
               {"1. Filter hinzufügen", "2. Filter löschen", "3. Alle Filter zurücksetzen",
                "4. Filter-Dokumentation anzeigen"});
    switch (read_menu_choice()) {
      case 1:
        // Only m is passed on upwards; after b the loop goes round and shows this menu again.
        if (menu_set_filters() == NAV_MAIN_MENU) return;
        break;
      case 2: menu_delete_filters(); break;
      case 3:
        if (menu_reset_filters() == NAV_MAIN_MENU) return;
        break;
      case 4:
        print_filter_examples();
        docs_shown = true;
        break;
      case NAV_BACK:
      // Both mean the same here, because the main menu is the level directly above.
      case NAV_MAIN_MENU: return;
      case NAV_INVALID: break;
      default: std::fputs("ERROR: Ungültige Auswahl! Bitte wählen Sie 1-4 oder b/m/q.\n", stdout);
    }
  }
}

}  // namespace orvantil
