// The server as the systemd service "Brimlode.service": how the program
// knows it runs inside the unit or beside an active one, and the service
// face itself, which tells systemd its state and takes SIGTERM as the stop.
#pragma once

// True when this process belongs to the unit "Brimlode.service".
bool running_inside_service_unit();

// True when the unit is active (or on its way up, or reloading) while this
// process was started by hand; false when there is no systemd to ask, or no
// such unit loaded.
bool service_unit_active();

// Starts the server, tells systemd when it is ready, stops it on SIGTERM or
// SIGINT. Answers the exit status: 0 after a clean stop, 3 when the server
// could not start (the reason is in the journal).
int run_service();

// What a start by hand says while the service runs.
const char* service_running_text();
