// The status and statistics page, and the table of clients with open proxy
// connections that it shows.
#pragma once

struct connection_context;

constexpr int client_table_size = 40;

// A proxy connection from this (dotted) client address begins or ends.
void count_client_on(const char* client_address);
void count_client_off(const char* client_address);

// Sends the status page for "/admin/status".
void serve_status(connection_context* connection);
