// Host-name cache shared by the proxy, the SOCKS server and the dial-up
// manager. On a dial-up link a system look-up is slow, so it runs outside the
// lock: two threads may then resolve the same name at once and both store it,
// which only costs an entry.
#include "server/core/name_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>

constexpr int name_length = 64;

struct name_entry {
    char name[name_length];  // zero-terminated; empty while unused
    uint32_t address;        // IPv4, network order
    int next;                // towards the most recently used; -1 at the tail
    int previous;            // towards the least recently used; -1 at the head
};

static name_entry entries[name_cache_size];
static int head;  // least recently used, reused by the next remember_name()
static int tail;  // most recently used
static std::mutex cache_lock;

static void unlink_entry(int i)
{
    name_entry& e = entries[i];
    if (e.previous >= 0)
        entries[e.previous].next = e.next;
    else
        head = e.next;
    if (e.next >= 0)
        entries[e.next].previous = e.previous;
    else
        tail = e.previous;
}

static void append_entry(int i)
{
    entries[i].previous = tail;
    entries[i].next = -1;
    entries[tail].next = i;
    tail = i;
}

static void make_most_recent(int i)
{
    if (i == tail)
        return;
    unlink_entry(i);
    append_entry(i);
}

void init_name_cache()
{
    // The server may be restarted in the same process while a connection
    // thread of the last run still looks names up.
    std::lock_guard<std::mutex> guard(cache_lock);
    for (int i = 0; i < name_cache_size; i++) {
        entries[i].name[0] = '\0';
        entries[i].address = 0;
        entries[i].previous = i - 1;
        entries[i].next = i + 1 < name_cache_size ? i + 1 : -1;
    }
    head = 0;
    tail = name_cache_size - 1;
}

uint32_t lookup_name(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    std::lock_guard<std::mutex> guard(cache_lock);

    if (std::strcmp(entries[head].name, name) == 0) {
        int found = head;
        make_most_recent(found);
        return entries[found].address;
    }
    if (std::strcmp(entries[tail].name, name) == 0)
        return entries[tail].address;
    for (int i = entries[head].next; i >= 0 && i != tail; i = entries[i].next) {
        if (std::strcmp(entries[i].name, name) == 0) {
            make_most_recent(i);
            return entries[i].address;
        }
    }
    return 0;
}

void remember_name(const char* name, uint32_t address)
{
    if (name == nullptr || name[0] == '\0' || strnlen(name, name_length) >= name_length)
        return;
    std::lock_guard<std::mutex> guard(cache_lock);

    int reused = head;
    std::snprintf(entries[reused].name, sizeof entries[reused].name, "%s", name);
    entries[reused].address = address;
    make_most_recent(reused);
}

bool resolve_host(const char* name, uint32_t* address)
{
    if (name == nullptr || address == nullptr)
        return false;

    // inet_addr() answers INADDR_NONE for 255.255.255.255 too, so that text
    // goes on as a name.
    in_addr_t dotted = inet_addr(name);
    if (dotted != INADDR_NONE) {
        *address = dotted;
        return true;
    }

    uint32_t cached = lookup_name(name);
    if (cached != 0) {
        *address = cached;
        return true;
    }

    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
    addrinfo* answer = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr)
        return false;
    bool have_address = answer->ai_addr != nullptr;
    uint32_t found = have_address ? reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr : 0;
    freeaddrinfo(answer);
    if (!have_address)
        return false;

    remember_name(name, found);
    *address = found;
    return true;
}
