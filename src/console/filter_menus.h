// The filter management menus: add, delete and reset filters, show the
// documentation.
#pragma once

namespace orvantil {

// Every menu here prints its screen, changes the global filter set in place
// and ends the run (status 0) on q or at the end of standard input.

// Returns on b or m here, or on m in the add menu or the reset screen.
void menu_filter_management();

// Adds filters one dialogue at a time; returns NAV_BACK or NAV_MAIN_MENU.
int menu_set_filters();

// Deletes at most one filter, chosen by its number in the list shown.
void menu_delete_filters();

// Asks before it empties the set; NAV_MAIN_MENU when the user chose m, 0
// otherwise.
int menu_reset_filters();

}  // namespace orvantil
