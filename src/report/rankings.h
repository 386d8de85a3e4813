// The most frequent client addresses and user agents of the passing records.
#pragma once

namespace orvantil {

constexpr int TOP_X = 20;  // ranks printed, and named in the data view menu

// Each prints the heading, up to TOP_X rows of the most frequent exact
// values among the records that pass the filters (ties in the order first
// met) and the number of distinct values, or a notice when none passes.
// Changes nothing, cannot end the run.
void show_top_x_ips();
void show_top_user_agents();

}  // namespace orvantil
