// The stop signals of the console and the service, taken synchronously.
//
// They are blocked before the server starts any thread, so every thread
// inherits the mask and none is ever interrupted; the main thread reads them
// from a signalfd and runs the stop itself, on the thread of the start.
#pragma once

#include <csignal>

// Blocks SIGINT and SIGTERM (and SIGHUP when hang_up_stops; otherwise SIGHUP
// is ignored), ignores SIGPIPE, and answers a signalfd that reads the stop
// signals; -1 when there is none (errno says why).
int take_stop_signals(bool hang_up_stops);

// Blocks until a stop signal comes; answers its number.
int next_stop_signal(int signals);
