// Start and stop of the whole server.
#pragma once

enum class start_result {
    started,
    failed,        // the reason is in error.log, or error.log could not be opened
    cache_in_use,  // another server runs with the same cache directory; nothing was touched
};

// Brings every service up in its fixed order. Unless the whole server runs,
// nothing it started is left running, and the caller may simply try again.
start_result start_server();
// Takes the services down again; once for each successful start_server().
void stop_server();
