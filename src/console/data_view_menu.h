// The data view menu: listings, rankings and export of the passing records.
#pragma once

namespace orvantil {

// Prints the menu and runs the chosen listing, ranking or export until the
// user picks b or m, then returns. q or the end of standard input ends the
// run (status 0); a Ctrl-C stops a listing or ranking and shows this menu
// again.
void menu_show_entries();

}  // namespace orvantil
