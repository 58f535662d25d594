// SIGTERM, SIGINT and SIGHUP in desktop mode: "Stop & Exit" without the
// question, run on the window's thread.
#pragma once

#include <functional>

// Until unwatch_stop_signals(), each of the signals calls on_stop through
// the event loop of the calling (GUI) thread. False when the pipe that
// carries them could not be made; the signals then keep their defaults.
bool watch_stop_signals(std::function<void()> on_stop);
void unwatch_stop_signals();
