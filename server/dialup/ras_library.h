// The dial-up library "rasapi32.so" of the program directory, loaded and
// bound by name.
#pragma once

#include "rasapi/rasapi.h"

struct ras_functions {
    decltype(&RasDialA) dial;
    decltype(&RasHangUpA) hang_up;
    decltype(&RasGetConnectStatusA) connect_status;
    decltype(&RasGetErrorStringA) error_string;
    decltype(&RasEnumEntriesA) enum_entries;
    decltype(&RasGetProjectionInfoA) projection_info;
    decltype(&RasEnumConnectionsA) enum_connections;
};

// Loads the library and binds the seven calls into functions; false when
// there is none to use: no file, its service not running (both silent), or
// a load or a name that fails (reported in the error log).
bool load_ras_library(ras_functions& functions);
// Unloads it; the calls bound before must not run any more.
void unload_ras_library();
