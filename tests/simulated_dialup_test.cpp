// The simulated dial-up library on its own, as the server will call it: the
// link stays unreachable until a dial, which reports its states in order and
// brings the routes up from the link's address; a hang-up takes them down;
// a configured failure reports its code and text; a link brought up by hand
// is listed among the active ones.
#include "rasapi/rasapi.h"
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/simulated_dialup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Dial notices as record_notice receives them and dial_outcome hands them to the test; lock guards
// seen, and changed wakes a waiter whenever a notice arrives. Each entry is a (state, error) pair,
// kept in arrival order.
struct notices {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // state, error
};
// A single global, because record_notice goes to the dial as a plain function and cannot carry a
// pointer to the fixture. Every test shares it, so dial_outcome must take out each dial's notices
// before the next dial.
notices dial_notices;

// Notifier handed to RasDialA. Only WM_RASDIALEVENT messages are kept, but every call wakes the
// waiter, whose predicate then decides whether the dial has ended.
void record_notice(uint32_t message, uint32_t state, uint32_t error)
{
    std::lock_guard<std::mutex> guard(dial_notices.lock);
    if (message == WM_RASDIALEVENT)
        dial_notices.seen.emplace_back(state, error);
    dial_notices.changed.notify_all();
}

// Waits for the dial's last notice (connected or an error).
std::vector<std::pair<uint32_t, uint32_t>> dial_outcome()
{
    std::unique_lock<std::mutex> guard(dial_notices.lock);
    // Gives up after ten seconds and returns whatever has come, so a dial that stalls shows as a
    // short or empty list rather than a hung test. The dial counts as ended when the newest entry
    // is RASCS_Connected or carries a nonzero error.
    dial_notices.changed.wait_for(guard, std::chrono::seconds(10), [] {
        return !dial_notices.seen.empty()
               && (dial_notices.seen.back().first == RASCS_Connected || dial_notices.seen.back().second != 0);
    });
    // Copied and then cleared under the same lock, so the next dial starts from an empty list.
    std::vector<std::pair<uint32_t, uint32_t>> seen = dial_notices.seen;
    dial_notices.seen.clear();
    return seen;
}

// Entry points looked up in the loaded library at run time. decltype of the header's declarations
// gives each pointer the exact signature, so every call is checked against it. Each pointer stays
// null until bind finds its symbol.
struct rasapi {
    void* library = nullptr;
    decltype(&RasDialA) dial = nullptr;
    decltype(&RasHangUpA) hang_up = nullptr;
    decltype(&RasGetConnectStatusA) status = nullptr;
    decltype(&RasGetErrorStringA) error_text = nullptr;
    decltype(&RasGetProjectionInfoA) projection = nullptr;
    decltype(&RasEnumConnectionsA) connections = nullptr;
};

// dlsym yields a void pointer, which is cast here to F. A symbol the library lacks leaves the
// pointer null, and SetUp checks all six for that in one assertion.
template <typename F>
void bind(void* library, F* function, const char* name)
{
    *function = reinterpret_cast<F>(dlsym(library, name));
}

class SimulatedDialup : public NetworkTest {
protected:
    // Order matters: the networks and the far-side route come first, then the simulated library is
    // installed in the server directory, and only then is it opened and bound.
    void SetUp() override
    {
        NetworkTest::SetUp();
        // Stops when the base setup skipped the test or failed, leaving the members untouched for
        // TearDown.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(make_far_network(net, {{"10.1.0.1/24"}, {"10.1.0.2/24", "198.51.100.25/32"}, {}}));
        ASSERT_TRUE(run_ip(net, net_side::far, {"route", "add", "10.66.0.2/32", "dev", net.far_link}));
        link.program_dir = server.directory;
        link.state_dir = server.directory + "dialup/";
        link.link = net.near_link;
        link.address = "10.66.0.2";
        link.routes = {"198.51.100.0/24"};
        link.delay_ms = 300;
        // Writes the library and its state with the settings above; update_simulated_dialup
        // rewrites them for the failure test.
        ASSERT_TRUE(install_simulated_dialup(link));
        // RTLD_NOW resolves every symbol at load, so an incomplete library fails here with
        // dlerror's text rather than at its first call.
        api.library = dlopen((server.directory + "rasapi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, api.library) << dlerror();
        bind(api.library, &api.dial, "RasDialA");
        bind(api.library, &api.hang_up, "RasHangUpA");
        bind(api.library, &api.status, "RasGetConnectStatusA");
        bind(api.library, &api.error_text, "RasGetErrorStringA");
        bind(api.library, &api.projection, "RasGetProjectionInfoA");
        bind(api.library, &api.connections, "RasEnumConnectionsA");
        ASSERT_TRUE(api.dial && api.hang_up && api.status && api.error_text && api.projection && api.connections);
        peer.default_script = {send_text("far\n"), expect_close()};
        ASSERT_TRUE(start_peer_on(peer, listen_in_far(net, "198.51.100.25", 119)));
    }

    // SetUp can return early, so the library is closed only when it was opened.
    void TearDown() override
    {
        if (api.library != nullptr)
            dlclose(api.library);
        stop_peer(peer);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    // The zeroed parameters carry only their size and the entry name. EXPECT is used rather than
    // ASSERT because ASSERT needs a void function. A handle of 0 means the dial gave none.
    HRASCONN dial()
    {
        RASDIALPARAMSA params {};
        params.dwSize = sizeof params;
        strcpy(params.szEntryName, "Office link");
        HRASCONN handle = 0;
        EXPECT_EQ(RAS_SUCCESS, api.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_notice, &handle));
        return handle;
    }

    // size holds the byte count of the whole buffer of five, while only the first entry's dwSize
    // is set. The loop also stops at five, so a larger count cannot read past the buffer.
    std::vector<std::string> active_entries()
    {
        RASCONNA links[5] {};
        links[0].dwSize = sizeof(RASCONNA);
        uint32_t size = sizeof links;
        uint32_t count = 0;
        EXPECT_EQ(RAS_SUCCESS, api.connections(links, &size, &count));
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count && i < 5; ++i)
            names.push_back(links[i].szEntryName);
        return names;
    }

    far_network net;
    scripted_peer peer;
    simulated_dialup link;
    rasapi api;
};

TEST_F(SimulatedDialup, ADialBringsTheRoutesUpFromTheLinksAddressAndAHangUpTakesThemDown)
{
    errno = 0;
    // Before the dial nothing routes to the site, so connect fails with EHOSTUNREACH.
    EXPECT_EQ(-1, connect_to("198.51.100.25", 119));
    EXPECT_EQ(EHOSTUNREACH, errno);

    HRASCONN handle = dial();
    ASSERT_NE(0u, handle);
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{RASCS_PortOpened, 0}, {RASCS_DeviceConnected, 0},
                                                            {RASCS_Authenticated, 0}, {RASCS_Projected, 0},
                                                            {RASCS_Connected, 0}};
    // The whole list is compared, so a missing or reordered state, or any error entry, fails here.
    EXPECT_EQ(expected, dial_outcome());
    EXPECT_TRUE(simulated_link_up(link));
    EXPECT_EQ(std::vector<std::string>{"Office link"}, active_entries());

    RASPPPIPA ip {};
    ip.dwSize = sizeof ip;
    uint32_t size = sizeof ip;
    // size goes in as the buffer's byte count.
    ASSERT_EQ(RAS_SUCCESS, api.projection(handle, RASP_PppIp, &ip, &size));
    EXPECT_STREQ("10.66.0.2", ip.szIpAddress);

    int s = connect_to("198.51.100.25", 119);
    ASSERT_GE(s, 0);
    EXPECT_EQ("", run_script(s, {expect_line("far\n")}).failure);
    close(s);
    EXPECT_EQ(0u, peer_record(peer, 0).from.rfind("10.66.0.2:", 0)) << peer_record(peer, 0).from;

    EXPECT_EQ(RAS_SUCCESS, api.hang_up(handle));
    errno = 0;
    EXPECT_EQ(-1, connect_to("198.51.100.25", 119));
    EXPECT_EQ(EHOSTUNREACH, errno);
    RASCONNSTATUSA status {};
    status.dwSize = sizeof status;
    // After the hang-up the handle is no longer known.
    EXPECT_EQ(static_cast<uint32_t>(RAS_ERROR_INVALID_HANDLE), api.status(handle, &status));
    EXPECT_TRUE(active_entries().empty());
    // simulated_calls lists each call in order; the hang-up names its handle in decimal.
    EXPECT_EQ((std::vector<std::string>{"RasDialA Office link", "RasHangUpA " + std::to_string(handle)}),
              simulated_calls(link));
}

TEST_F(SimulatedDialup, AConfiguredFailureEndsTheDialWithItsCodeAndText)
{
    link.fail_code = RAS_ERROR_PORT_NOT_AVAILABLE;
    link.fail_text = "No dial tone.";
    ASSERT_TRUE(update_simulated_dialup(link));
    dial();
    std::vector<std::pair<uint32_t, uint32_t>> seen = dial_outcome();
    // Asserted first, since back() on an empty list, as after a timeout, is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(static_cast<uint32_t>(RAS_ERROR_PORT_NOT_AVAILABLE), seen.back().second);
    char text[512];
    ASSERT_EQ(RAS_SUCCESS, api.error_text(seen.back().second, text, sizeof text));
    EXPECT_STREQ("No dial tone.", text);
    // A failed dial leaves the link down and the site unreachable.
    EXPECT_FALSE(simulated_link_up(link));
    errno = 0;
    EXPECT_EQ(-1, connect_to("198.51.100.25", 119));
    EXPECT_EQ(EHOSTUNREACH, errno);
}

TEST_F(SimulatedDialup, ALinkBroughtUpByHandIsListedAndCarriesTraffic)
{
    // Brings the link up without RasDialA, yet RasEnumConnectionsA still lists it. The dial count
    // at the end shows that no dial was made.
    ASSERT_TRUE(simulated_link_by_hand(link, "Office link", true));
    EXPECT_EQ(std::vector<std::string>{"Office link"}, active_entries());
    int s = connect_to("198.51.100.25", 119);
    ASSERT_GE(s, 0);
    close(s);
    ASSERT_TRUE(simulated_link_by_hand(link, "Office link", false));
    EXPECT_TRUE(active_entries().empty());
    EXPECT_EQ(0, simulated_dial_count(link));
}

}  // namespace
