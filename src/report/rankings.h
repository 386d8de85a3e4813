// The most frequent client addresses and user agents of the passing records.
#pragma once

namespace orvantil {

constexpr int TOP_X = 20;  // ranks printed, and named in the data view menu

void show_top_x_ips();
void show_top_user_agents();

}  // namespace orvantil
