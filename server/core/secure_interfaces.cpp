#include "server/core/secure_interfaces.h"

#include "config/config.h"
#include "platform/sockets.h"
#include "server/core/address_class.h"
#include "server/core/log.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace {

constexpr const char separators[] = " \t,;";

// A list of separators alone names no address: it is taken as empty.
bool has_entries(const char* list)
{
    return list[strspn(list, separators)] != 0;
}

std::mutex refusal_lock;
refusal_table refusals{};

long monotonic_seconds()
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

void log_refusal(const char* service, uint32_t client_address)
{
    refusal_note note;
    {
        std::lock_guard<std::mutex> guard(refusal_lock);
        note = note_refusal(refusals, client_address, monotonic_seconds());
    }
    char text[16];
    address_text(client_address, text, sizeof text);
    if (note == refusal_note::log_address)
        write_error(nullptr,
                    "! Refused; %s : client %s is not on a local network, closed "
                    "(secure_interfaces is empty)\n",
                    service, text);
    else if (note == refusal_note::log_overflow)
        write_error(nullptr,
                    "! Refused; %s : more clients not on a local network this minute, "
                    "closed without a line each\n",
                    service);
}

}  // namespace

bool listed_interface(const char* list, uint32_t address)
{
    char text[16];
    address_text(address, text, sizeof text);
    size_t length = strlen(text);
    for (const char* p = list + strspn(list, separators); *p != 0; p += strspn(p, separators)) {
        size_t entry = strcspn(p, separators);
        if (entry == length && memcmp(p, text, length) == 0)
            return true;
        p += entry;
    }
    return false;
}

bool serves(uint32_t local_address, uint32_t client_address)
{
    const char* list = get_config().secure_interfaces;
    if (!has_entries(list))
        return is_local_network_address(client_address);
    return local_address == htonl(INADDR_LOOPBACK) || listed_interface(list, local_address);
}

bool serves_client(const char* service, int s, uint32_t client_address)
{
    // Without secure interfaces the client's own address decides: no need to
    // ask on which local address it arrived.
    if (!has_entries(get_config().secure_interfaces)) {
        if (is_local_network_address(client_address))
            return true;
        log_refusal(service, client_address);
        return false;
    }
    sockaddr_in local{};
    return socket_local_address(s, &local) && serves(local.sin_addr.s_addr, client_address);
}

bool serves_datagram(const char* service, uint32_t local_address, uint32_t client_address)
{
    if (serves(local_address, client_address))
        return true;
    if (!has_entries(get_config().secure_interfaces))
        log_refusal(service, client_address);
    return false;
}

refusal_note note_refusal(refusal_table& table, uint32_t address, long now)
{
    refusal_entry* free_slot = nullptr;
    for (refusal_entry& entry : table.entries) {
        if (entry.used && entry.address == address) {
            if (now - entry.logged_at < refusal_log_seconds)
                return refusal_note::quiet;
            entry.logged_at = now;
            return refusal_note::log_address;
        }
        if (free_slot == nullptr && (!entry.used || now - entry.logged_at >= refusal_log_seconds))
            free_slot = &entry;
    }
    if (free_slot != nullptr) {
        *free_slot = {true, address, now};
        return refusal_note::log_address;
    }
    if (table.overflow_logged && now - table.overflow_logged_at < refusal_log_seconds)
        return refusal_note::quiet;
    table.overflow_logged = true;
    table.overflow_logged_at = now;
    return refusal_note::log_overflow;
}
