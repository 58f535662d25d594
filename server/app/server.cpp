// The order in which the services come up and go down, as one table.
//
// start_server: configuration, the lock of the cache directory, logs,
// sockets library and name cache, then the rows below in table order, then
// the "started" line of the access log. The lock comes before anything in
// the cache directory is touched: a second server on the same directory
// would rewrite the first one's error.log and fight over its objects.
// A failing row undoes the start: the rows before the side servers undo
// what was started so far; a side server's failure runs the whole
// stop_server.
//
// stop_server: the rows in their stop order, the sockets still open shut
// down between the listeners and the rest (connection threads notice and
// end by themselves; they are not waited for), then the logs and the lock.
#include "server/app/server.h"

#include "config/config.h"
#include "platform/directory_lock.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/tls.h"
#include "server/cache/cache_status.h"
#include "server/core/log.h"
#include "server/core/name_cache.h"
#include "server/core/server_state.h"
#include "server/dialup/dial.h"
#include "server/proxy/proxy_service.h"
#include "server/side/dns_forwarder.h"
#include "server/side/socks.h"
#include "server/side/tunnels.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

enum class failure_undo {
    started_rows,   // stop the rows started so far, then the sockets library and the logs
    whole_server,   // run stop_server
};

enum class stop_phase {
    listeners,       // before the sockets library goes down
    after_sockets,   // after it, and after the pause that lets connections notice
};

struct server_row {
    const char* name;
    bool (*wanted)();       // from the configuration; nullptr: always
    bool (*start)();
    void (*stop)();
    stop_phase phase;
    int stop_rank;          // order within stop_server
    failure_undo undo;
};

bool cache_wanted()
{
    return get_config().cache_enabled != 0;
}

bool start_dial_up()
{
    // Dial-up is optional: neither its absence nor a broken library fails
    // the start.
    load_RAS_dll();
    return true;
}

bool socks_wanted()
{
    return get_config().use_socks != 0;
}

template <tunnel_kind kind>
bool tunnel_row_wanted()
{
    return tunnel_wanted(kind);
}

template <tunnel_kind kind>
bool tunnel_row_start()
{
    return start_tunnel(kind);
}

template <tunnel_kind kind>
void tunnel_row_stop()
{
    stop_tunnel(kind);
}

template <tunnel_kind kind>
constexpr server_row tunnel_row(const char* name, int stop_rank)
{
    return {name, tunnel_row_wanted<kind>, tunnel_row_start<kind>, tunnel_row_stop<kind>,
            stop_phase::listeners, stop_rank, failure_undo::whole_server};
}

// The side servers start in the order tunnels (SMTP, NNTP, telnet, POP3),
// DNS forwarder, SOCKS and stop with the tunnels in the order SMTP, POP3,
// NNTP, telnet.
constexpr server_row rows[] = {
    {"cache status", nullptr, load_cache_status, close_cache, stop_phase::listeners, 1, failure_undo::started_rows},
    {"cache", cache_wanted, init_cache, stop_cache, stop_phase::after_sockets, 9, failure_undo::started_rows},
    {"proxy", nullptr, proxy_start, proxy_stop, stop_phase::listeners, 2, failure_undo::started_rows},
    {"dial-up", nullptr, start_dial_up, stop_dial, stop_phase::after_sockets, 10, failure_undo::started_rows},
    tunnel_row<tunnel_kind::smtp>("SMTP tunnel", 3),
    tunnel_row<tunnel_kind::nntp>("NNTP tunnel", 5),
    tunnel_row<tunnel_kind::telnet>("telnet tunnel", 6),
    tunnel_row<tunnel_kind::pop3>("POP3 tunnel", 4),
    // The side servers stop after the tunnels (ranks 3 to 6), SOCKS last (8).
    {"DNS forwarder", socks_wanted, start_dns_forwarder, stop_dns_forwarder, stop_phase::listeners, 7,
     failure_undo::whole_server},
    {"SOCKS", socks_wanted, start_socks, stop_socks, stop_phase::listeners, 8, failure_undo::whole_server},
};
constexpr int row_count = static_cast<int>(std::size(rows));

constexpr unsigned stop_pause_ms = 200;

bool started[row_count];
int cache_directory_lock = -1;

// The rows' indexes in stop order.
void stop_order(int (&order)[row_count])
{
    for (int i = 0; i < row_count; ++i)
        order[i] = i;
    std::sort(order, order + row_count, [](int a, int b) { return rows[a].stop_rank < rows[b].stop_rank; });
}

// A row that did not start (not wanted, or failed and cleaned up after
// itself) is not stopped.
void stop_rows(stop_phase phase)
{
    int order[row_count];
    stop_order(order);
    for (int i : order)
        if (rows[i].phase == phase && started[i]) {
            rows[i].stop();
            started[i] = false;
        }
}

// What a failure before the side servers leaves to undo.
void undo_start()
{
    set_server_stopping(true);
    stop_rows(stop_phase::listeners);
    sockets_cleanup();
    stop_rows(stop_phase::after_sockets);
    close_logs();
    unlock_directory(&cache_directory_lock);
}

}  // namespace

start_result start_server()
{
    // A missing program directory leaves the record as it was; log_init then
    // finds no cache directory and the start fails there.
    load_config();

    directory_lock_result lock = directory_lock_result::failed;
    if (get_config().cache_dir[0] != 0)
        lock = lock_directory(get_config().cache_dir, &cache_directory_lock);
    int lock_error = errno;
    if (lock == directory_lock_result::in_use)
        return start_result::cache_in_use;
    // A cache directory that cannot be opened cannot hold error.log either:
    // log_init says so the usual way.
    if (!log_init()) {
        unlock_directory(&cache_directory_lock);
        return start_result::failed;
    }
    if (lock == directory_lock_result::failed) {
        write_error(nullptr, "!!! Fatal error; start_server() : Can't lock the cache directory, error code %d\n",
                    lock_error);
        close_logs();
        return start_result::failed;
    }
    // Running on the defaults in place of settings that exist would drop
    // the access rules and move the ports without a word.
    if (config_unreadable_error() != 0) {
        write_error(nullptr, "!!! Fatal error; start_server() : Can't read Brimlode.cfg, error code %d\n",
                    config_unreadable_error());
        close_logs();
        unlock_directory(&cache_directory_lock);
        return start_result::failed;
    }

    int error = sockets_startup();
    if (error != 0) {
        write_error(nullptr, "Can't initialize windows sockets, error code %d\n", error);
        close_logs();
        unlock_directory(&cache_directory_lock);
        return start_result::failed;
    }
    // Without TLS the server still serves everything else; https:// URLs
    // then get a page that says so.
    char tls_why[256];
    if (!tls_startup(tls_why, sizeof tls_why))
        write_error(nullptr, "Warning; start_server() : TLS is not available : %s\n", tls_why);
    init_name_cache();
    set_server_stopping(false);

    for (int i = 0; i < row_count; ++i) {
        started[i] = false;
        if (rows[i].wanted != nullptr && !rows[i].wanted())
            continue;
        if (!rows[i].start()) {
            if (rows[i].undo == failure_undo::whole_server)
                stop_server();
            else
                undo_start();
            return start_result::failed;
        }
        started[i] = true;
    }

    log_message("Brimlode started.");
    return start_result::started;
}

void stop_server()
{
    set_server_stopping(true);
    stop_rows(stop_phase::listeners);

    sockets_cleanup();
    sleep_ms(stop_pause_ms);

    stop_rows(stop_phase::after_sockets);
    log_message("Brimlode stopped.");
    close_logs();
    unlock_directory(&cache_directory_lock);
}
