// The address rules, case by case: the class of an address, the entries of
// secure_interfaces, which clients a service serves, where a relay may go,
// which names are the machine's own, and how often a refusal is logged.
#include "config/config.h"
#include "server/core/address_class.h"
#include "server/core/destinations.h"
#include "server/core/secure_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

uint32_t ip(const char* text)
{
    in_addr a{};
    EXPECT_EQ(1, inet_pton(AF_INET, text, &a)) << text;
    return a.s_addr;
}

TEST(AddressClass, EachRangeHasItsEdges)
{
    struct class_case {
        const char* address;
        address_class kind;
    };
    const class_case cases[] = {
        {"0.0.0.0", address_class::this_network},     {"0.255.255.255", address_class::this_network},
        {"1.0.0.0", address_class::public_net},       {"126.255.255.255", address_class::public_net},
        {"127.0.0.0", address_class::loopback},       {"127.255.255.255", address_class::loopback},
        {"128.0.0.0", address_class::public_net},     {"9.255.255.255", address_class::public_net},
        {"10.0.0.0", address_class::private_net},     {"10.255.255.255", address_class::private_net},
        {"11.0.0.0", address_class::public_net},      {"172.15.255.255", address_class::public_net},
        {"172.16.0.0", address_class::private_net},   {"172.31.255.255", address_class::private_net},
        {"172.32.0.0", address_class::public_net},    {"192.167.255.255", address_class::public_net},
        {"192.168.0.0", address_class::private_net},  {"192.168.255.255", address_class::private_net},
        {"192.169.0.0", address_class::public_net},   {"100.63.255.255", address_class::public_net},
        {"100.64.0.0", address_class::shared},        {"100.127.255.255", address_class::shared},
        {"100.128.0.0", address_class::public_net},   {"169.253.255.255", address_class::public_net},
        {"169.254.0.0", address_class::link_local},   {"169.254.255.255", address_class::link_local},
        {"169.255.0.0", address_class::public_net},   {"192.0.2.10", address_class::public_net},
        {"224.0.0.1", address_class::public_net},     {"255.255.255.255", address_class::public_net},
    };
    for (const class_case& c : cases)
        EXPECT_EQ(c.kind, classify_address(ip(c.address))) << c.address;
}

TEST(SecureInterfaces, EntriesAreWholeAddressesBetweenSeparators)
{
    struct list_case {
        const char* list;
        const char* address;
        bool listed;
    };
    const list_case cases[] = {
        {"10.0.0.12", "10.0.0.12", true},
        {"10.0.0.12", "10.0.0.1", false},
        {"110.0.0.1", "10.0.0.1", false},
        {"10.0.0.1", "10.0.0.12", false},
        {"10.0.0.1,10.0.0.12", "10.0.0.12", true},
        {"10.0.0.1;10.0.0.12", "10.0.0.1", true},
        {"  192.168.1.1 ;, \t10.0.0.1  ", "10.0.0.1", true},
        {"192.168.1.1\t10.0.0.1", "192.168.1.1", true},
        {"192.168.1.1 10.0.0.1x", "10.0.0.1", false},
        {"", "10.0.0.1", false},
        {" ,; ", "10.0.0.1", false},
    };
    for (const list_case& c : cases)
        EXPECT_EQ(c.listed, listed_interface(c.list, ip(c.address))) << '"' << c.list << "\" " << c.address;
}

TEST(SecureInterfaces, ServeByTheClientWithoutAListAndByTheLocalAddressWithOne)
{
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
    struct serve_case {
        const char* list;
        const char* local;
        const char* client;
        bool served;
    };
    const serve_case cases[] = {
        // No list: the office's own networks, never the Internet.
        {"", "10.0.0.1", "127.0.0.1", true},
        {"", "10.0.0.1", "10.1.2.3", true},
        {"", "10.0.0.1", "172.20.0.5", true},
        {"", "10.0.0.1", "192.168.7.7", true},
        {"", "10.0.0.1", "100.64.1.1", true},
        {"", "10.0.0.1", "169.254.9.9", true},
        {"", "10.0.0.1", "192.0.2.10", false},
        {"", "10.0.0.1", "8.8.8.8", false},
        {"", "10.0.0.1", "0.0.0.1", false},
        {" , ", "10.0.0.1", "192.0.2.10", false},  // separators alone are no list
        {" , ", "10.0.0.1", "10.1.2.3", true},
        // A list: where the client arrived, whoever it is.
        {"10.0.0.12", "10.0.0.12", "192.0.2.10", true},
        {"10.0.0.12", "10.0.0.1", "10.0.0.2", false},
        {"10.0.0.12", "127.0.0.1", "127.0.0.1", true},
        {"10.0.0.12", "127.0.0.2", "127.0.0.1", false},
    };
    for (const serve_case& c : cases) {
        snprintf(get_config().secure_interfaces, sizeof get_config().secure_interfaces, "%s", c.list);
        EXPECT_EQ(c.served, serves(ip(c.local), ip(c.client)))
            << '"' << c.list << "\" " << c.client << " on " << c.local;
    }
    get_config().secure_interfaces[0] = 0;
}

TEST(Destinations, OnlyLoopbackClientsReachThisMachinesLoopback)
{
    struct destination_case {
        const char* client;
        const char* destination;
        bool allowed;
    };
    const destination_case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},     {"127.0.0.1", "0.0.0.0", true},
        {"127.9.9.9", "127.0.0.1", true},     {"10.0.0.2", "127.0.0.1", false},
        {"10.0.0.2", "127.255.255.254", false}, {"10.0.0.2", "0.0.0.0", false},
        {"10.0.0.2", "0.1.2.3", false},       {"10.0.0.2", "10.0.0.1", true},
        {"10.0.0.2", "192.0.2.1", true},      {"10.0.0.2", "128.0.0.1", true},
        {"10.0.0.2", "1.0.0.0", true},        {"192.0.2.10", "127.0.0.1", false},
        {"0.0.0.0", "127.0.0.1", false},
    };
    for (const destination_case& c : cases)
        EXPECT_EQ(c.allowed, destination_allowed(ip(c.client), ip(c.destination)))
            << c.client << " to " << c.destination;
}

std::string host_name()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// An address of an interface other than loopback, or "".
std::string interface_address()
{
    ifaddrs* list = nullptr;
    std::string found;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[16];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    freeifaddrs(list);
    return found;
}

TEST(Destinations, OwnNamesAreKnownByTheirTextAlone)
{
    struct name_case {
        std::string host;
        bool own;
    };
    std::string name = host_name();
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::vector<name_case> cases = {
        {"localhost", true},
        {"LocalHost", true},
        {"localhost.", true},
        {"localhost..", false},
        {"localhost.example.com", false},
        {"mylocalhost", false},
        {"127.0.0.1", true},
        {"127.0.0.2", true},
        {"127.255.255.255", true},
        {"::1", true},
        // Spellings that resolve to loopback are names, not its text.
        {"127.1", false},
        {"2130706433", false},
        {"0x7f.1", false},
        {"0177.0.0.1", false},
        {"127.000.000.001", false},
        {"0", false},
        {"0.0.0.0", false},
        {"", false},
        {".", false},
        {"192.0.2.255", false},
        {"example.com", false},
        {std::string(300, 'a'), false},
        {name, true},
        {upper, true},
        {name + ".", true},
        {name + "x", false},
        {"x" + name, false},
    };
    if (name.find('.') != std::string::npos)
        cases.push_back({name.substr(0, name.find('.')), true});
    else
        cases.push_back({name + ".example.com", false});
    if (!interface_address().empty())
        cases.push_back({interface_address(), true});
    for (const name_case& c : cases)
        EXPECT_EQ(c.own, names_this_machine(c.host.c_str())) << '"' << c.host << '"';
}

TEST(RefusalLog, OnceAMinutePerAddressWithinAFixedTable)
{
    refusal_table table{};
    const long t = 1000;
    EXPECT_EQ(refusal_note::log_address, note_refusal(table, ip("192.0.2.1"), t));
    EXPECT_EQ(refusal_note::quiet, note_refusal(table, ip("192.0.2.1"), t + 59));
    EXPECT_EQ(refusal_note::log_address, note_refusal(table, ip("192.0.2.2"), t + 59));
    EXPECT_EQ(refusal_note::log_address, note_refusal(table, ip("192.0.2.1"), t + 60));
    EXPECT_EQ(refusal_note::quiet, note_refusal(table, ip("192.0.2.1"), t + 61));

    // A flood of addresses: every slot taken within the minute, then one
    // line for all the others, once a minute.
    refusal_table full{};
    auto address = [](int i) { return htonl(0xc6336400u + static_cast<uint32_t>(i)); };  // 198.51.100.i
    for (int i = 0; i < refusal_table_size; ++i)
        EXPECT_EQ(refusal_note::log_address, note_refusal(full, address(i), t + i));
    EXPECT_EQ(refusal_note::log_overflow, note_refusal(full, address(200), t + 40));
    EXPECT_EQ(refusal_note::quiet, note_refusal(full, address(201), t + 41));
    EXPECT_EQ(refusal_note::quiet, note_refusal(full, address(0), t + 42));
    // The oldest slot is free again once its minute is over.
    EXPECT_EQ(refusal_note::log_address, note_refusal(full, address(202), t + 60));
    EXPECT_EQ(refusal_note::quiet, note_refusal(full, address(203), t + 60));
    EXPECT_EQ(refusal_note::quiet, note_refusal(full, address(202), t + 99));
    EXPECT_EQ(refusal_note::log_address, note_refusal(full, address(204), t + 100));
    // A flood in a later minute has its one line again.
    for (int i = 0; i < refusal_table_size; ++i)
        EXPECT_EQ(refusal_note::log_address, note_refusal(full, address(300 + i), t + 200));
    EXPECT_EQ(refusal_note::log_overflow, note_refusal(full, address(400), t + 200));
    EXPECT_EQ(refusal_note::quiet, note_refusal(full, address(401), t + 259));
}

}  // namespace
