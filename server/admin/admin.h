// The administration pages under "/admin" of any URL.
#pragma once

struct connection_context;

// Answers the request and ends the connection.
[[noreturn]] void serve_admin(connection_context* connection);
