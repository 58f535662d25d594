// The order in which the services come up and go down.
//
// start_server: configuration, logs, sockets library, name cache, cache
// statistics and the cache's save thread, the proxy listener, the dial-up
// manager, the tunnels, the DNS forwarder and the SOCKS server, and the
// "started" line of the access log. A failure undoes what came before it.
//
// stop_server: cache statistics file, listening sockets, then every socket
// still open (the connection threads notice and end by themselves; they are
// not waited for), a short pause, the cache thread and locks, dial-up, logs.
#include "server/core/server.h"

#include "config/config.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "server/cache/cache_status.h"
#include "server/core/log.h"
#include "server/core/name_cache.h"
#include "server/proxy/listener.h"

#include <atomic>

namespace {

std::atomic<bool> stopping{false};

// What a failure after the sockets library came up leaves to undo.
void undo_start()
{
    sockets_cleanup();
    close_cache();
    stop_cache();
    close_logs();
}

}  // namespace

bool server_stopping()
{
    return stopping;
}

void set_server_stopping(bool value)
{
    stopping = value;
}

int start_server()
{
    // A missing program directory leaves the record as it was; log_init then
    // finds no cache directory and the start fails there.
    load_config();

    if (!log_init())
        return 0;

    int error = sockets_startup();
    if (error != 0) {
        write_error(nullptr, "Can't initialize windows sockets, error code %d\n", error);
        close_logs();
        return 0;
    }

    init_name_cache();

    if (!load_cache_status()) {
        undo_start();
        return 0;
    }
    if (get_config().cache_enabled && !init_cache()) {
        undo_start();
        return 0;
    }

    if (!proxy_start()) {
        undo_start();
        return 0;
    }

    log_message("Brimlode started.");
    return 1;
}

void stop_server()
{
    close_cache();
    proxy_stop();

    sockets_cleanup();
    sleep_ms(200);

    stop_cache();
    log_message("Brimlode stopped.");
    close_logs();
}
