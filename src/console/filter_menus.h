// The filter management menus: add, delete and reset filters, show the
// documentation.
#pragma once

namespace orvantil {

// Returns on b or m here, or on m in the add menu or the reset screen.
void menu_filter_management();

// Adds filters one dialogue at a time; returns NAV_BACK or NAV_MAIN_MENU.
int menu_set_filters();

// Deletes at most one filter, chosen by its number in the list shown.
void menu_delete_filters();

// NAV_MAIN_MENU when the user chose m, 0 otherwise.
int menu_reset_filters();

}  // namespace orvantil
