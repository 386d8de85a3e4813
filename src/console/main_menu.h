// The interactive console: status screen, main menu and its loop.
#pragma once

namespace orvantil {

// Runs the main loop until the user ends it with choice 4; q or the end of
// standard input end the process from inside with status 0.
void run_main_loop();

}  // namespace orvantil
