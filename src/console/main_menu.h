// The interactive console: status screen, main menu and its loop.
#pragma once

namespace orvantil {

// Runs the main loop until the user ends it with choice 4; q or the end of
// standard input end the process from inside with status 0.
void run_main_loop();

// Prints the preview, store size, active filters and filter result; shown
// above every menu so that each change of the filter set is visible at once.
// Reads nothing and cannot end the run.
void show_status();

// Prints the main menu's items and its prompt, without reading.
void show_main_menu();

// Asks for the file name, then exports the passing records (both print
// their messages); false when no file was written. Cannot end the run.
bool export_with_typed_name();

}  // namespace orvantil
