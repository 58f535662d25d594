// A missing library is the normal case of a machine without dial-up, so it
// passes silently; a library that is there but unusable is a fault worth a
// line in the error log.
#include "server/dialup/ras_library.h"

#include "config/config.h"
#include "server/core/log.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr char library_name[] = "rasapi32.so";

void* library = nullptr;

// The error of a failed dl call: errno when the call left one, else 0
// (dlerror then has only text).
int dl_error_number()
{
    return errno;
}

void report_dl_text()
{
    const char* why = dlerror();
    if (why == nullptr)
        return;
    char safe[512];
    escape_log_text(why, safe, sizeof safe);
    write_error(nullptr, "Error; load_RAS_dll() : %s\n", safe);
}

}  // namespace

bool load_ras_library(ras_functions& functions)
{
    functions = {};
    char path[512];
    size_t length = program_directory(path, sizeof path);
    if (length == 0 || snprintf(path + strlen(path), sizeof path - strlen(path), "%s", library_name) < 0)
        return false;

    struct stat file;
    if (stat(path, &file) != 0 && errno == ENOENT)
        return false;
    errno = 0;
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        write_error(nullptr, "Error; load_RAS_dll() : failed LoadLibrary() : %d\n", dl_error_number());
        report_dl_text();
        return false;
    }

    // A build over a system service counts as absent while the service is down.
    dlerror();
    auto running = reinterpret_cast<int (*)()>(dlsym(library, "RasServiceRunning"));
    if (running != nullptr && running() == 0) {
        unload_ras_library();
        return false;
    }

    struct name_and_message {
        const char* name;
        const char* failure;
    };
    // One fixed message per name, so that a search of the log finds it.
    static constexpr name_and_message names[] = {
        {"RasDialA", "Error; load_RAS_dll() : failed GetProcAddress(RasDialA) : %d\n"},
        {"RasHangUpA", "Error; load_RAS_dll() : failed GetProcAddress(RasHangUpA) : %d\n"},
        {"RasGetConnectStatusA", "Error; load_RAS_dll() : failed GetProcAddress(RasGetConnectStatusA) : %d\n"},
        {"RasGetErrorStringA", "Error; load_RAS_dll() : failed GetProcAddress(RasGetErrorStringA) : %d\n"},
        {"RasEnumEntriesA", "Error; load_RAS_dll() : failed GetProcAddress(RasEnumEntriesA) : %d\n"},
        {"RasGetProjectionInfoA", "Error; load_RAS_dll() : failed GetProcAddress(RasGetProjectionInfoA) : %d\n"},
        {"RasEnumConnectionsA", "Error; load_RAS_dll() : failed GetProcAddress(RasEnumConnectionsA) : %d\n"},
    };
    void* bound[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        dlerror();
        errno = 0;
        bound[i] = dlsym(library, names[i].name);
        if (bound[i] == nullptr) {
            write_error(nullptr, names[i].failure, dl_error_number());
            unload_ras_library();
            return false;
        }
    }
    functions.dial = reinterpret_cast<decltype(functions.dial)>(bound[0]);
    functions.hang_up = reinterpret_cast<decltype(functions.hang_up)>(bound[1]);
    functions.connect_status = reinterpret_cast<decltype(functions.connect_status)>(bound[2]);
    functions.error_string = reinterpret_cast<decltype(functions.error_string)>(bound[3]);
    functions.enum_entries = reinterpret_cast<decltype(functions.enum_entries)>(bound[4]);
    functions.projection_info = reinterpret_cast<decltype(functions.projection_info)>(bound[5]);
    functions.enum_connections = reinterpret_cast<decltype(functions.enum_connections)>(bound[6]);
    return true;
}

void unload_ras_library()
{
    if (library != nullptr)
        dlclose(library);
    library = nullptr;
}
