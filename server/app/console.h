// The server on a terminal, or under a supervisor without a display: the
// status texts of the desktop window as lines of output, Ctrl+C or SIGTERM
// as "Stop & Exit".
#pragma once

// Starts the server, waits for a stop signal and stops it. Answers the exit
// status: 0 after a clean stop, 3 when the server could not start.
int run_console();
