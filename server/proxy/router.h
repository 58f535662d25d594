// The work of a proxy connection thread once it is set up.
#pragma once

struct connection_context;

// Reads, parses, logs and checks the request, then answers it from the cache,
// refuses, redirects, or passes it to the handler of its scheme or to the
// administration pages. Never returns: every path ends the connection.
[[noreturn]] void proxy_process_request(connection_context* connection);
