/*
 * Prints the common menu layout, with print_menu adding a title on top of print_menu_items, and
 * reads a choice by passing the typed input through the shortcut handling.
 */
#include "console/menu_screen.h"

#include <cstdio>

#include "console/console_input.h"

namespace orvantil {

void print_menu_items(std::initializer_list<const char*> items) {
  for (const char* item : items) std::printf("%s\n", item);
  std::fputs("Navigation: [b]Zurück [m]Hauptmenü [q]Beenden\n", stdout);
  console_prompt("Auswahl: ");
}

void print_menu(const char* title, std::initializer_list<const char*> items) {
  std::printf("\n%s\n", title);
  print_menu_items(items);
}

int read_menu_choice() { return handle_menu_shortcuts(read_menu_input()); }

}  // namespace orvantil
