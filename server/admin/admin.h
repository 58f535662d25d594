// The administration pages under "/admin" of any URL.
#pragma once

struct http_request;

// Answers the request; the connection thread then ends the connection.
void serve_admin(http_request* request);
