// Start and stop of the whole server.
#pragma once

// Brings every service up in its fixed order; true when the whole server
// runs, false when it does not, in which case nothing it started is left
// running and the caller may simply try again.
bool start_server();
// Takes the services down again; once for each successful start_server().
void stop_server();
