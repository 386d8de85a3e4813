/*
 * Runs one menu in a loop: it prints the counts, reads a choice and carries out the matching
 * report or export, until b or m returns to the caller. The number of passing records is counted
 * again on each turn, and that one value serves both the heading and the question before a long
 * listing. Reports raise a flag that holds back the status block for just the next turn.
 */
#include "console/data_view_menu.h"

#include <cstdio>

#include "console/console_input.h"
#include "console/main_menu.h"
#include "console/menu_screen.h"
#include "filter/filter_set.h"
#include "report/listings.h"
#include "report/rankings.h"
#include "store/entry_store.h"

namespace orvantil {

namespace {

// Above this many rows the console is no place for a listing.
constexpr int LISTING_WARN_ABOVE = 1000;

// True when the user confirmed, or nothing needed confirming.
bool confirm_long_listing(int count) {
  // Exactly 1000 rows pass without a question; 1001 is the first count that asks.
  if (count <= LISTING_WARN_ABOVE) return true;
  std::printf("\nWARNING: Die Anzeige von %d Einträgen in der Kommandozeile ist unübersichtlich.\n",
              count);
  std::fputs("Empfehlung: Verwenden Sie den CSV-Export für große Datenmengen.\n\n", stdout);
  std::fputs("1. Trotzdem anzeigen\n2. Abbrechen\n", stdout);
  // Any navigation letter, q included, only cancels here.
  if (safe_read_integer("Auswahl: ", 1, 2) == 1) return true;
  std::fputs("Anzeige abgebrochen.\n", stdout);
  return false;
}

}  // namespace

void menu_show_entries() {
  char top_ips[48], top_agents[48];
  std::snprintf(top_ips, sizeof top_ips, "3. Top %d IP-Adressen anzeigen", TOP_X);
  std::snprintf(top_agents, sizeof top_agents, "4. Top %d User-Agents anzeigen", TOP_X);

  // A report stays directly above the menu that follows it.
  bool report_shown = false;
  for (;;) {
    if (!report_shown) show_status();
    // Cleared before the choice, so the flag covers one turn: an export or a cancelled listing
    // brings the status back.
    report_shown = false;
    int count = count_filtered_entries();
    std::fputs("\nDATEN ANZEIGEN UND EXPORTIEREN\n", stdout);
    std::printf("Verfügbare Einträge: %d (gefiltert von %d)\n\n", count, total_entries);
    print_menu_items({"1. Alle gefilterten Einträge anzeigen",
                      "2. Als CSV exportieren (Timesketch-kompatibel)", top_ips, top_agents,
                      "5. Annotierte Einträge anzeigen"});
    switch (read_menu_choice()) {
      case 1:
        if (confirm_long_listing(count)) {
          show_filtered_entries(0);
          report_shown = true;
        }
        break;
      case 2: export_with_typed_name(); break;
      case 3:
        show_top_x_ips();
        report_shown = true;
        break;
      case 4:
        show_top_user_agents();
        report_shown = true;
        break;
      case 5:
        show_annotated_entries();
        report_shown = true;
        break;
      case NAV_BACK:
      case NAV_MAIN_MENU: return;
      case NAV_INVALID: break;
      // Numbers such as 0 or 6 end here; NAV_INVALID has its own case and gets no message from
      // this menu.
      default: std::fputs("ERROR: Ungültige Auswahl! Bitte wählen Sie 1-5 oder b/m/q.\n", stdout);
    }
  }
}

}  // namespace orvantil
