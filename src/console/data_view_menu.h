// The data view menu: listings, rankings and export of the passing records.
#pragma once

namespace orvantil {

// Returns to the main loop on b or m.
void menu_show_entries();

}  // namespace orvantil
