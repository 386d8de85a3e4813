// What every console menu shares: its layout and how its choice is read.
#pragma once
#include <initializer_list>

namespace orvantil {

// The items, the navigation line and the prompt "Auswahl: " without a line
// break.
void print_menu_items(std::initializer_list<const char*> items);

// An empty line and the title line, then the items as above.
void print_menu(const char* title, std::initializer_list<const char*> items);

// A menu choice 0-999, NAV_BACK, NAV_MAIN_MENU or NAV_INVALID; q ends the
// program here.
int read_menu_choice();

}  // namespace orvantil
