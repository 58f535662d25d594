// The Gopher gateway: gopher:// URLs answered as HTML menus and documents.
#pragma once

struct connection_context;

// Sends the selector on the connected origin_socket and answers the browser;
// ends the connection on every path.
[[noreturn]] void process_gopher(connection_context* connection);
