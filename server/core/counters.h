// The connection counters, and the table of clients with open proxy
// connections that the status page shows.
#pragma once

constexpr int client_table_size = 40;

// Adds both changes: active connections (proxy, SOCKS and tunnel) and those
// of them that run over the dial-up link. A change of the dial-up count
// marks the link as in use, which keeps it from being hung up as idle.
void count_connections(int active_change, int dial_up_change);
int active_connections();
int dial_up_connections();
// Marks the dial-up link as in use since the dial-up manager's last look.
void note_link_activity();
// Whether the link was marked since the last call; clears the mark.
bool take_link_activity();

// A proxy connection from this (dotted) client address begins or ends.
void count_client_on(const char* client_address);
void count_client_off(const char* client_address);

struct client_count {
    char address[20];  // dotted IPv4; an entry keeps it after its count fell to 0
    int count;         // open proxy connections from that address
};
// A copy of the table, in table order.
void client_table(client_count (&copy)[client_table_size]);
