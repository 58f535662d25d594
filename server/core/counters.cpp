// The counters change on every connection thread; they are atomics, read
// without a lock. The client table has a lock of its own, taken only for a
// moment by the counting and by the status page's copy.
#include "server/core/counters.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> active_count{0};
std::atomic<int> dial_up_count{0};
std::atomic<bool> link_activity{false};

std::mutex client_lock;
client_count clients[client_table_size];

bool is_dotted_address(const char* address)
{
    in_addr parsed;
    return address != nullptr && strlen(address) < sizeof clients[0].address
           && inet_pton(AF_INET, address, &parsed) == 1;
}

}  // namespace

void count_connections(int active_change, int dial_up_change)
{
    active_count += active_change;
    if (dial_up_change != 0) {
        dial_up_count += dial_up_change;
        note_link_activity();
    }
}

int active_connections()
{
    return active_count;
}

int dial_up_connections()
{
    return dial_up_count;
}

void note_link_activity()
{
    link_activity = true;
}

bool take_link_activity()
{
    return link_activity.exchange(false);
}

void count_client_on(const char* client_address)
{
    if (!is_dotted_address(client_address))
        return;
    std::lock_guard<std::mutex> guard(client_lock);
    client_count* free_entry = nullptr;
    for (client_count& entry : clients) {
        if (strcmp(entry.address, client_address) == 0) {
            ++entry.count;
            return;
        }
        if (free_entry == nullptr && entry.count == 0)
            free_entry = &entry;
    }
    // With every entry busy the connection goes uncounted.
    if (free_entry != nullptr) {
        snprintf(free_entry->address, sizeof free_entry->address, "%s", client_address);
        free_entry->count = 1;
    }
}

void count_client_off(const char* client_address)
{
    if (!is_dotted_address(client_address))
        return;
    std::lock_guard<std::mutex> guard(client_lock);
    for (client_count& entry : clients)
        if (strcmp(entry.address, client_address) == 0) {
            if (entry.count > 0)
                --entry.count;
            return;
        }
}

void client_table(client_count (&copy)[client_table_size])
{
    std::lock_guard<std::mutex> guard(client_lock);
    memcpy(copy, clients, sizeof copy);
}
