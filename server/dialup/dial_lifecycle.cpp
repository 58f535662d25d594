// The manager's start and stop: the library is unloaded only once the
// thread that calls it has ended.
#include "config/config.h"
#include "server/core/log.h"
#include "server/dialup/dial.h"
#include "server/dialup/dial_record.h"
#include "server/dialup/dial_thread.h"
#include "server/dialup/ras_library.h"

#include <cerrno>

namespace {

thread_id thread{};
bool thread_running = false;

}  // namespace

void load_RAS_dll()
{
    dial_record& r = dial_status();
    r.ras_loaded = false;
    if (!load_ras_library(r.ras))
        return;
    if (!start_dial_thread(&thread)) {
        write_error(nullptr, "Error; load_RAS_dll() : failed CreateThread() : %d\n", errno);
        unload_ras_library();
        return;
    }
    thread_running = true;
    r.ras_loaded = true;
}

void stop_dial()
{
    dial_record& r = dial_status();
    r.ras_loaded = false;
    if (!thread_running)
        return;
    end_dial_thread(thread);
    thread_running = false;
    unload_ras_library();
    r.ras = {};
}
