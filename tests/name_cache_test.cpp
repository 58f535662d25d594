/*
 * Tests the process-wide name cache through its four entry points. init_name_cache empties it and
 * runs before every test and every looped case, so no case sees another's entries. remember_name
 * stores a name and its address, and lookup_name answers 0 for a name it does not hold.
 * resolve_host uses a dotted address as it is, then the cache, then the system resolver. One test
 * drives a long pseudo-random run against a std::list model of a least-recently-used list of
 * name_cache_size entries. The failed-resolve test runs in a forked child that has no network of
 * its own.
 */
#include "server/core/name_cache.h"

#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>

static std::string host(int i)
{
    char name[32];
    // Thirty-two bytes hold "host-" and ".example" around any int, so the names of a run never
    // collide.
    std::snprintf(name, sizeof name, "host-%d.example", i);
    return name;
}

// Never 0, which lookup_name() answers for "not cached".
static uint32_t address_of(int i)
{
    return htonl(0x0a000000u + static_cast<uint32_t>(i) + 1);
}

class NameCache : public testing::Test {
protected:
    void SetUp() override { init_name_cache(); }
};

TEST_F(NameCache, KeepsANameUntil200OthersAreStoredAfterIt)
{
    // With 199 others there are 200 entries in all and the first still fits; the 200th store after
    // it makes it the oldest entry and pushes it out.
    for (int others : {199, 200}) {
        SCOPED_TRACE(testing::Message() << others << " names stored after it");
        init_name_cache();
        remember_name("first.example", address_of(1000));
        for (int i = 0; i < others; i++)
            remember_name(host(i).c_str(), address_of(i));
        EXPECT_EQ(lookup_name("first.example"), others < name_cache_size ? address_of(1000) : 0u);
        EXPECT_EQ(lookup_name(host(others - 1).c_str()), address_of(others - 1));
    }
}

TEST_F(NameCache, LookupMakesANameTheMostRecentlyUsed)
{
    // Each case stores 301 names in all. Without the look-up, the 101 oldest (first.example and
    // hosts 0 to 99) go. With it, first.example moves behind host 149 and only 150 stores follow
    // it, so hosts 0 to 100 go instead. host(0) is gone in both cases.
    for (bool looked_up : {false, true}) {
        SCOPED_TRACE(looked_up ? "looked up in between" : "not looked up");
        init_name_cache();
        remember_name("first.example", address_of(1000));
        for (int i = 0; i < 150; i++)
            remember_name(host(i).c_str(), address_of(i));
        if (looked_up) {
            EXPECT_EQ(lookup_name("first.example"), address_of(1000));
        }
        for (int i = 150; i < 300; i++)
            remember_name(host(i).c_str(), address_of(i));
        EXPECT_EQ(lookup_name("first.example"), looked_up ? address_of(1000) : 0u);
        EXPECT_EQ(lookup_name(host(0).c_str()), 0u);
    }
}

// A long mixed run against a plain LRU list of 200 names. Names are only
// stored when not cached, as resolve_host() does.
TEST_F(NameCache, BehavesAsALeastRecentlyUsedListOf200)
{
    std::list<int> model;  // least recently used first
    int head_hits = 0, tail_hits = 0, middle_hits = 0, misses = 0;
    // A fixed seed makes the run the same each time, so a failing step number can be reproduced.
    uint32_t seed = 12345;
    auto next_random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };

    for (int step = 0; step < 20000; step++) {
        // Three hundred names over 200 slots keep evictions happening throughout the run.
        int i = static_cast<int>(next_random() % 300);
        bool lookup = (next_random() & 1) != 0;
        auto found = std::find(model.begin(), model.end(), i);
        if (lookup) {
            ASSERT_EQ(lookup_name(host(i).c_str()), found == model.end() ? 0u : address_of(i)) << "step " << step;
            if (found == model.end()) {
                misses++;
                continue;
            }
            // A hit is classed by where the model held the name (oldest, newest or between), so
            // the checks at the end prove each position was moved at least once.
            if (found == model.begin())
                head_hits++;
            else if (std::next(found) == model.end())
                tail_hits++;
            else
                middle_hits++;
            // A hit moves the name to the newest end, mirroring what the look-up is expected to do
            // inside the cache.
            model.erase(found);
            model.push_back(i);
        } else if (found == model.end()) {
            remember_name(host(i).c_str(), address_of(i));
            model.push_back(i);
            if (model.size() > name_cache_size)
                model.pop_front();
        }
    }
    // The run must have taken every path of a look-up.
    EXPECT_GT(head_hits, 0);
    EXPECT_GT(tail_hits, 0);
    EXPECT_GT(middle_hits, 0);
    EXPECT_GT(misses, 0);
}

TEST_F(NameCache, NamesOf64CharactersOrMoreAreNotStored)
{
    // The cache is full first, so storing the 64-character name could only succeed by evicting
    // host(0), which the next check rules out.
    for (int i = 0; i < name_cache_size; i++)
        remember_name(host(i).c_str(), address_of(i));

    const std::string name63(63, 'a');
    const std::string name64(64, 'b');
    remember_name(name64.c_str(), address_of(1000));
    EXPECT_EQ(lookup_name(name64.c_str()), 0u);
    // nothing was given up for it
    EXPECT_EQ(lookup_name(host(0).c_str()), address_of(0));

    remember_name(name63.c_str(), address_of(1001));
    EXPECT_EQ(lookup_name(name63.c_str()), address_of(1001));
}

TEST_F(NameCache, NamesCompareExactly)
{
    // The name is compared byte for byte: a change of case, a trailing dot, a prefix or the empty
    // string each miss.
    remember_name("www.example", address_of(1));
    EXPECT_EQ(lookup_name("WWW.example"), 0u);
    EXPECT_EQ(lookup_name("www.example."), 0u);
    EXPECT_EQ(lookup_name("www"), 0u);
    EXPECT_EQ(lookup_name(""), 0u);
    EXPECT_EQ(lookup_name("www.example"), address_of(1));
}

TEST_F(NameCache, ResolveUsesADottedAddressDirectly)
{
    uint32_t address = 0;
    ASSERT_TRUE(resolve_host("10.1.2.3", &address));
    EXPECT_EQ(address, htonl(0x0a010203));
    EXPECT_EQ(lookup_name("10.1.2.3"), 0u);
}

TEST_F(NameCache, ResolveAnswersFromTheCacheBeforeTheSystem)
{
    // The system would say 127.0.0.1 for these.
    struct {
        const char* name;
        const char* cached;
    } cases[] = {
        {"localhost", "203.0.113.9"},
        {"255.255.255.255", "198.51.100.1"},  // not a dotted address to inet_addr()
    };
    for (const auto& c : cases) {
        remember_name(c.name, inet_addr(c.cached));
        uint32_t address = 0;
        ASSERT_TRUE(resolve_host(c.name, &address)) << c.name;
        EXPECT_EQ(address, inet_addr(c.cached)) << c.name;
    }
}

TEST_F(NameCache, ResolveRemembersTheSystemAnswer)
{
    // From /etc/hosts; no query leaves the machine.
    uint32_t address = 0;
    ASSERT_TRUE(resolve_host("localhost", &address));
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(lookup_name("localhost"), htonl(INADDR_LOOPBACK));
}

TEST_F(NameCache, FailedResolveStoresNothing)
{
    // A DNS query for the name would go to the configured name server, so
    // the look-up runs in a child without any network of its own.
    constexpr int no_namespace = 77;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new network namespace has only a loopback device, so no query can reach a name server.
        // Making one needs privilege.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(no_namespace);
        uint32_t address = 0;
        bool resolved = resolve_host("no-such-host.invalid", &address);
        bool stored = lookup_name("no-such-host.invalid") != 0;
        // _exit skips the exit handlers and destructors that the forked copy shares with the test
        // process.
        _exit((resolved ? 1 : 0) | (stored ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash in the child gives no exit code to read, so the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == no_namespace)
        GTEST_SKIP() << "needs a private network namespace (root)";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "resolved";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "stored";
}
