/*
 * Runs the interactive console from its top level. run_main_loop shows the status screen and the
 * main menu, reads one choice and hands it to the filter menus, the data view or the export, then
 * starts again. Everything shown comes from the global store and filter set, so each round
 * reflects what the last choice changed.
 */
#include "console/main_menu.h"

#include <cstdio>
#include <string>

#include "annotate/annotator.h"
#include "base/diagnostics.h"
#include "console/console_input.h"
#include "console/console_interrupt.h"
#include "console/data_view_menu.h"
#include "console/filter_menus.h"
#include "console/menu_screen.h"
#include "filter/filter_set.h"
#include "filter/filter_summary.h"
#include "report/csv_export.h"
#include "report/listings.h"
#include "store/entry_store.h"

namespace orvantil {

constexpr int STATUS_PREVIEW_ROWS = 10;

void show_status() {
  std::fputs("\nPREVIEW:\n", stdout);
  show_filtered_entries(STATUS_PREVIEW_ROWS);

  std::fputs("\nSTATUS\n", stdout);
  if (total_entries > 0) {
    std::printf("    %d Logzeilen in Datenstruktur\n", total_entries);
    // The cast comes before the multiplication, so the product is not formed in int, where a large
    // store could overflow it.
    std::printf("    Speicherbelegung: %lu Bytes\n",
                static_cast<unsigned long>(max_entries) * RECORD_BYTES);
  } else {
    std::fputs("    ERROR: Keine Einträge in Datenstruktur!\n", stdout);
  }

  std::fputs("\n  Aktive Filter:\n", stdout);
  if (active_filter_count() == 0) {
    std::fputs("    -> keine Filter gesetzt\n", stdout);
  } else {
    std::fputs("\n      ", stdout);
    print_filter_args();
    std::fputs("\n    <Verwendbar als Startargument>\n", stdout);
    std::fputs("    Ausschlussfilter (!) haben Vorrang, dann Einschlussfilter\n", stdout);
    std::fputs("    Filter-Logik: UND-Verknüpfung zwischen Kategorien\n", stdout);
  }

  if (total_entries > 0) {
    std::printf("\n  DATENSATZ: \n    %d von %d Einträgen entsprechen den Filtern\n",
                count_filtered_entries(), total_entries);
    std::printf("    Außergewöhnliche Muster gefunden: %d\n", suspicious_patterns_count);
  }
}

bool export_with_typed_name() {
  std::string name;
  // The && keeps the export from starting when no usable name was read.
  return read_export_name(&name) && export_filtered_entries(name.c_str());
}

void show_main_menu() {
  print_menu("HAUPTMENÜ", {"1. Filter verwalten", "2. Daten anzeigen und exportieren",
                           "3. Export (CSV, Timesketch-kompatibel)", "4. Programm beenden"});
}

void run_main_loop() {
  // Constructed before the first output and destroyed when the loop returns, so Ctrl-C is covered
  // in every menu called from here and the earlier handling comes back afterwards.
  ConsoleInterrupts ctrl_c;
  int choice = 0;
  // Only 4 ends the loop; q never gets this far, since read_menu_choice ends the process.
  while (choice != 4) {
    show_status();
    show_main_menu();
    choice = read_menu_choice();
    switch (choice) {
      case 1: menu_filter_management(); break;
      case 2: menu_show_entries(); break;
      // The result can be dropped: the loop continues either way.
      case 3: export_with_typed_name(); break;
      case 4: debug_printf("DEBUG: Programmende\n"); break;
      case NAV_BACK:
      case NAV_MAIN_MENU: break;  // already at the top
      case NAV_INVALID:
        std::fputs("ERROR: Bitte geben Sie eine gültige Zahl oder Navigation ein (1-4, b, m, q)!\n",
                   stdout);
        break;
      default: std::fputs("ERROR: Ungültige Auswahl! Bitte wählen Sie 1-4 oder b/m/q.\n", stdout);
    }
  }
}

}  // namespace orvantil
