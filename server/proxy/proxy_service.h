// The HTTP proxy as a TCP service: its listener on proxy_port, the body of a
// connection thread, and end_connection.
#pragma once

struct http_request;

// True when the socket listens on proxy_port and the accept thread runs, else
// false (the reason is in the error log).
bool proxy_start();
// Closes the listening socket; the accept thread ends by itself.
void proxy_stop();

// Counts the connection off, closes its sockets, lets the cache finish its
// object and frees the record. The connection thread calls it once, after
// the request has been served.
void end_connection(http_request* request);
