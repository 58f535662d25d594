// Relaying an http request to its origin server and the response back.
#pragma once

struct connection_context;

// Sends the request (and any body) to the connected origin_socket, then
// streams the response to the client unchanged, and to the cache for a
// cacheable 200 response. Never returns: ends the connection.
[[noreturn]] void process_http(connection_context* connection);
