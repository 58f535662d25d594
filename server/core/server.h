// Start and stop of the whole server.
#pragma once

// Brings every service up in its fixed order; 1 when the whole server runs,
// 0 when it does not, in which case nothing it started is left running and
// the caller may simply try again.
int start_server();
// Takes the services down again; once for each successful start_server().
void stop_server();

// Set when the proxy listener stops: the client send step of the proxy and
// the gateways, and the relay loops of the side servers, give up when it is.
bool server_stopping();
void set_server_stopping(bool stopping);
