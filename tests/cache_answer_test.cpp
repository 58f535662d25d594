// What the cache keeps of an answer, end to end through the server program:
// only a body that came whole (by its Content-Length, its last chunk, or an
// orderly close; for FTP its 226 and its size, for Gopher the server's
// orderly end), never past the size limit or after a failed write, never an
// answer meant for one user, and never past the answer's own expiry.
//
// "Kept" is seen as a user sees it: the object file stays and the next
// request is answered without the origin. "Not kept": no file, and the next
// request reaches the origin. The origin holds an answer at a gate that the
// test opens, so that "in the middle of the body" is a state the test waits
// for, not a moment it hopes to hit.
#include "server/http/made_answer.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/passed_on.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_ftp.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <md5.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t header_size = 396;
// A safety limit for waits on the server; never a measure of speed.
constexpr int patience_ms = 10000;

bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Where an origin holds its answer until the test lets it go on.
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
};

void open_gate(gate& g)
{
    std::lock_guard<std::mutex> guard(g.lock);
    g.open = true;
    g.changed.notify_all();
}

// A step that waits at the gate (patience_ms at most), then sends nothing.
peer_step wait_at(const std::shared_ptr<gate>& g)
{
    return send_made([g](const peer_connection&) {
        std::unique_lock<std::mutex> guard(g->lock);
        g->changed.wait_for(guard, std::chrono::milliseconds(patience_ms), [&] { return g->open; });
        return std::string();
    });
}

// How many descriptors of the server process have the file open.
int server_opened(pid_t pid, const std::string& file)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path(), failed) == file)
            ++count;
    }
    return count;
}

std::string object_name(const std::string& key)
{
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest);
    return std::string(digest) + ".cch";
}

// Until count bytes have come, or the connection closed or stalled.
std::string receive_bytes(int s, size_t count)
{
    std::string data;
    while (data.size() < count && receive_more(s, data, patience_ms)) {
    }
    return data;
}

std::string http_date(time_t t)
{
    tm broken{};
    gmtime_r(&t, &broken);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return text;
}

// An answer head whose body follows.
std::string head_200(const std::string& fields = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + fields + "\r\n";
}

std::string with_length(const std::string& body, const std::string& fields = "")
{
    return head_200("Content-Length: " + std::to_string(body.size()) + "\r\n" + fields) + body;
}

class CacheAnswerTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A connection that finds no script is closed at once: a request
        // that should have been a hit then gets nothing.
        ASSERT_TRUE(start_peer(origin));
    }

    void TearDown() override
    {
        NetworkTest::TearDown();
        stop_peer(origin);
    }

    bool start_proxy(const config_record& config)
    {
        write_config(server.directory, config);
        return start_server_process(server);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(origin.port) + path;
    }

    std::string file_of(const std::string& path) const
    {
        return cache_file("127.0.0.1.dns/" + object_name("GET " + url(path)));
    }

    std::string request_for(const std::string& path, const std::string& fields = "") const
    {
        return "GET " + url(path) + " HTTP/1.0\r\nUser-Agent: Test/1.0\r\n" + fields + "\r\n";
    }

    std::string fetch(const std::string& path, const std::string& fields = "")
    {
        return reply_to(proxy_port, request_for(path, fields));
    }

    size_t origin_connections()
    {
        std::lock_guard<std::mutex> guard(origin.lock);
        return origin.connections.size();
    }

    // The origin answers the next connection with these bytes and closes.
    void answer_next(const std::string& answer)
    {
        queue_script(origin, {expect_until("\r\n\r\n"), send_text(answer), half_close(), expect_close()});
    }

    // The connection that stored (or did not store) the object has let it go.
    void settle(const std::string& path)
    {
        const std::string file = file_of(path);
        EXPECT_TRUE(eventually([&] { return server_opened(server.pid, file) == 0; }));
    }

    // The object is kept whole and answers the next request by itself.
    // answer is what the origin sent: the file holds it as passed on.
    void expect_kept(const std::string& path, const std::string& answer)
    {
        settle(path);
        const std::string bytes = read_file(file_of(path));
        EXPECT_TRUE(bytes.size() >= header_size &&
                    as_origin_sent(bytes.substr(header_size), origin_dated(answer)) == answer)
            << "the object file does not hold the answer";
        size_t before = origin_connections();
        // A hit tells its own age in place of any the answer came with.
        std::string hit = fetch(path);
        EXPECT_NE(std::string::npos, hit.find("\r\nAge: ")) << "a hit without its age";
        EXPECT_TRUE(without_age(as_origin_sent(hit, origin_dated(answer))) == without_age(answer))
            << "not answered from the cache";
        EXPECT_EQ(before, origin_connections());
    }

    // The answer without its Age fields.
    static std::string without_age(std::string answer)
    {
        size_t end = answer.find("\r\n\r\n");
        for (size_t at = answer.find("\r\nAge: "); at != std::string::npos && at < end;
             at = answer.find("\r\nAge: ", at)) {
            size_t line_end = answer.find("\r\n", at + 2);
            answer.erase(at, line_end - at);
            end = answer.find("\r\n\r\n");
        }
        return answer;
    }

    // Nothing is kept: the next request reaches the origin again.
    void expect_not_kept(const std::string& path)
    {
        settle(path);
        EXPECT_FALSE(file_exists(file_of(path)));
        const std::string again = with_length("fetched again");
        answer_next(again);
        EXPECT_EQ(again, as_origin_sent(fetch(path)));
    }

    scripted_peer origin;
};

// ---------------------------------------------------------------------------
// Whole bodies only.

using CacheWholeBodies = CacheAnswerTest;

TEST_F(CacheWholeBodies, KeptOnlyWhenTheFramingSaysTheBodyCameWhole)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string body = binary_bytes(20000, 3);
    const std::string chunked_head = head_200("Transfer-Encoding: chunked\r\n");
    const std::string chunks = "4e20\r\n" + body + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    enum ending { close_orderly, reset };
    struct ending_case {
        const char* name;
        std::string sent;  // by the origin, before it ends
        ending end;
        bool kept;
        std::string relayed = "";  // what the client gets, the proxy's own fields aside; "": sent
    } cases[] = {
        {"Content-Length reached", with_length(body), close_orderly, true},
        {"Content-Length reached, then a reset", with_length(body), reset, true},
        {"origin closes before Content-Length", with_length(body).substr(0, 10000), close_orderly, false},
        {"origin resets before Content-Length", with_length(body).substr(0, 10000), reset, false},
        // What comes past the length is no part of the answer: never passed on.
        {"bytes beyond Content-Length", with_length(body) + "more", close_orderly, true, with_length(body)},
        {"no Content-Length, orderly close", head_200() + body, close_orderly, true},
        {"no Content-Length, reset", head_200() + body, reset, false},
        {"chunked, last chunk and trailer", chunked_head + chunks, close_orderly, true},
        {"chunked, cut in a chunk", chunked_head + chunks.substr(0, 9000), close_orderly, false},
        {"chunked, cut before the final line", chunked_head + chunks.substr(0, chunks.size() - 2), close_orderly,
         false},
        {"chunked, reset in a chunk", chunked_head + chunks.substr(0, 9000), reset, false},
        // Relayed by the coding, without the length that would contradict it.
        {"Content-Length and chunked both", head_200("Content-Length: 26\r\nTransfer-Encoding: chunked\r\n")
                                                + "5\r\nhello\r\n0\r\n\r\n", close_orderly, false,
         head_200("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n"},
    };
    int n = 0;
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/end/" + std::to_string(n++);
        auto g = std::make_shared<gate>();
        if (c.end == reset) {
            // The reset comes once the client has all that was sent.
            queue_script(origin, {expect_until("\r\n\r\n"), send_text(c.sent), wait_at(g), reset_now()});
        } else {
            queue_script(origin, {expect_until("\r\n\r\n"), send_text(c.sent), half_close(), expect_close()});
        }
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, request_for(path)));
        std::string received = receive_passed_on(s, c.sent);
        open_gate(*g);
        received += receive_all(s);
        close(s);
        const std::string& relayed = c.relayed.empty() ? c.sent : c.relayed;
        EXPECT_TRUE(as_origin_sent(received) == relayed) << received.size() << " bytes for " << relayed.size();
        if (c.kept)
            expect_kept(path, relayed);
        else
            expect_not_kept(path);
    }
    // An origin's reset is no error of the server's own.
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(CacheWholeBodies, ClientThatResetsMidBodyLeavesNothingUnlessTheLoadGoesOn)
{
    const std::string answer = with_length(binary_bytes(200000, 5));
    const size_t first_part = 50000;
    for (uint32_t continue_aborted : {0u, 1u}) {
        SCOPED_TRACE(continue_aborted ? "continue_aborted" : "default: keep_aborted only");
        config_record config = default_config();
        config.continue_aborted = continue_aborted;
        ASSERT_TRUE(start_proxy(config)) << server_errors(server);

        const std::string path = "/reset-by-client-" + std::to_string(continue_aborted);
        auto g = std::make_shared<gate>();
        queue_script(origin, {expect_until("\r\n\r\n"), send_text(answer.substr(0, first_part)), wait_at(g),
                              send_text(answer.substr(first_part)), half_close(), expect_close()});
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, request_for(path)));
        ASSERT_GE(receive_bytes(s, 1000).size(), 1000u);
        linger now{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(s);
        open_gate(*g);

        if (continue_aborted)
            expect_kept(path, answer);
        else
            expect_not_kept(path);
        EXPECT_EQ(0, stop_server_process(server));
    }
}

TEST_F(CacheWholeBodies, SizeLimitStopsTheWritingWhileTheClientGetsItAll)
{
    config_record config = default_config();
    config.max_http_object_kb = 4;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);

    const std::string answer = with_length(binary_bytes(300000, 9));
    const size_t first_part = 100000;
    auto g = std::make_shared<gate>();
    queue_script(origin, {expect_until("\r\n\r\n"), send_text(answer.substr(0, first_part)), wait_at(g),
                          send_text(answer.substr(first_part)), half_close(), expect_close()});
    int s = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, request_for("/large")));
    std::string received = receive_passed_on(s, answer.substr(0, first_part));
    ASSERT_TRUE(as_origin_sent(received) == answer.substr(0, first_part)) << received.size() << " bytes";
    // Still loading: the file stopped at the limit.
    struct stat status;
    ASSERT_EQ(0, stat(file_of("/large").c_str(), &status));
    EXPECT_LE(status.st_size, 4096);
    open_gate(*g);
    received += receive_all(s);
    close(s);
    EXPECT_TRUE(as_origin_sent(received) == answer) << received.size() << " bytes for " << answer.size();
    expect_not_kept("/large");
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// The objects of the origin's host live on a small file system of their
// own, mounted in a mount namespace of this test's thread and the server it
// starts, so that nothing is seen outside.
TEST_F(CacheWholeBodies, FullDiskLeavesTheClientsTransferWholeAndNothingStored)
{
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string host_directory = cache_file("127.0.0.1.dns");
    std::filesystem::create_directories(host_directory);
    ASSERT_EQ(0, mount("tmpfs", host_directory.c_str(), "tmpfs", 0, "size=32k")) << strerror(errno);
    struct unmount_at_end {
        std::string directory;
        ~unmount_at_end() { umount2(directory.c_str(), MNT_DETACH); }
    } unmount{host_directory};

    const std::string answer = with_length(binary_bytes(200000, 13));
    answer_next(answer);
    std::string received = as_origin_sent(fetch("/big"));
    EXPECT_TRUE(received == answer) << received.size() << " bytes of " << answer.size();
    expect_not_kept("/big");
    std::string log = read_file(cache_file("error.log"));
    EXPECT_EQ(0u, log.find("! Error; cache_write() : can't write to file : DISK FULL\n\n! GET http://127.0.0.1/big\n"
                           "! Error code 112\n"))
        << log;

    // Once the space is back, the same object is stored as usual.
    const std::string small = with_length("small enough");
    answer_next(small);
    EXPECT_EQ(small, as_origin_sent(fetch("/small")));
    expect_kept("/small", small);
}

// ---------------------------------------------------------------------------
// The head the client gets is the intermediary's, and the cache keeps it.

using CachePassedOnHead = CacheAnswerTest;

TEST_F(CachePassedOnHead, ClientGetsTheHeadWithoutTheOriginsHopAndAHitServesTheSameBytes)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string origin_date = http_date(time(nullptr) - 60);
    struct head_case {
        const char* name;
        std::string sent;
        std::string passed_on;  // "{date}": a Date of the proxy's, from the moment it relayed
    } cases[] = {
        {"HTTP/1.1, hop fields, a field Connection names, an upstream Via",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, X-Hop\r\nKeep-Alive: timeout=5\r\nX-Hop: secret\r\n"
         "Via: 1.0 upstream\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 200 OK\r\nVia: 1.0 upstream\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
         "Date: {date}\r\nVia: 1.1 brimlode\r\nConnection: close\r\n\r\nhello"},
        {"HTTP/1.0 dated by the origin, ended by the close",
         "HTTP/1.0 200 OK\r\nDate: " + origin_date + "\r\nProxy-Connection: keep-alive\r\n"
         "Content-Type: text/plain\r\n\r\nhello",
         "HTTP/1.0 200 OK\r\nDate: " + origin_date + "\r\nContent-Type: text/plain\r\n"
         "Via: 1.0 brimlode\r\nConnection: close\r\n\r\nhello"},
    };
    int n = 0;
    for (const head_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/head/" + std::to_string(n++);
        answer_next(c.sent);
        const time_t before = time(nullptr);
        const std::string received = fetch(path);
        const time_t after = time(nullptr);
        bool expected = false;
        for (time_t t = before; t <= after && !expected; ++t) {
            std::string passed_on = c.passed_on;
            size_t at = passed_on.find("{date}");
            if (at != std::string::npos)
                passed_on.replace(at, 6, http_date(t));
            expected = received == passed_on;
        }
        EXPECT_TRUE(expected) << received;

        settle(path);
        const std::string bytes = read_file(file_of(path));
        EXPECT_TRUE(bytes.size() >= header_size && bytes.substr(header_size) == received)
            << "the object file does not hold what the client got";
        size_t asked = origin_connections();
        std::string hit = fetch(path);
        size_t age = hit.find("\r\nAge: ");
        ASSERT_NE(std::string::npos, age) << "a hit tells its age: " << hit;
        EXPECT_EQ(received, hit.substr(0, age) + hit.substr(hit.find("\r\n", age + 2)))
            << "a hit serves the head the first client got, and its age";
        EXPECT_EQ(asked, origin_connections());
    }
}

// ---------------------------------------------------------------------------
// Answers for one user are never shared.

using CachePrivateAnswers = CacheAnswerTest;

TEST_F(CachePrivateAnswers, NeitherMarkedAnswersNorAnswersToCredentialsAreStored)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    struct private_case {
        const char* name;
        std::string answer_fields;
        std::string request_fields;
        bool kept;
        std::string relayed_fields = "";  // as the client gets them, when not as sent
    } cases[] = {
        // One that may be kept, so that the others show the difference.
        {"public, fresh for a day", "Cache-Control: public, max-age=86400\r\n", "", true},
        {"Set-Cookie", "Set-Cookie: sid=alice\r\n", "", false},
        {"Set-Cookie, spaced and cased", "set-cookie : sid=alice\r\n", "", false, "set-cookie: sid=alice\r\n"},
        {"Cache-Control: private", "Cache-Control: private\r\n", "", false},
        {"Cache-Control: private, no-store", "Cache-Control: private, no-store\r\n", "", false},
        {"no-store in a second field", "Cache-Control: public\r\nCache-Control: NO-STORE\r\n", "", false},
        {"no-cache", "Cache-Control: max-age=60, no-cache\r\n", "", false},
        {"Pragma: no-cache", "Pragma: no-cache\r\n", "", false},
        // Variants are kept for the requests that select them (CacheVariants);
        // one that any request might select is not.
        {"Vary: *", "Vary: *\r\n", "", false},
        {"Vary: Accept-Encoding alone", "Vary: Accept-Encoding\r\n", "", true},
        {"Authorization", "", "Authorization: Basic YWxpY2U6czNjcmV0\r\n", false},
        {"authorization in lower case", "", "authorization: Basic YWxpY2U6czNjcmV0\r\n", false},
        {"request says no-store", "", "Cache-Control: no-store\r\n", false},
    };
    int n = 0;
    for (const private_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/private/" + std::to_string(n++);
        const std::string answer = with_length("for alice", c.answer_fields);
        answer_next(answer);
        const std::string relayed =
            c.relayed_fields.empty() ? answer : with_length("for alice", c.relayed_fields);
        EXPECT_EQ(relayed, as_origin_sent(reply_to(proxy_port, request_for(path, c.request_fields))));
        if (c.kept) {
            expect_kept(path, answer);
        } else {
            expect_not_kept(path);
        }
    }
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// ---------------------------------------------------------------------------
// The answer's own expiry.

using CacheExpiry = CacheAnswerTest;

TEST_F(CacheExpiry, AnEarlierExpiryOfTheAnswerIsKeptAndAPastOneStoresNothing)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const time_t t = time(nullptr);
    struct expiry_case {
        const char* name;
        std::string fields;
        int64_t lifetime;  // seconds from the store; 0: not kept; -1: the 7 days of the rule
    } cases[] = {
        {"max-age", "Cache-Control: max-age=3600\r\n", 3600},
        {"s-maxage before max-age", "Cache-Control: max-age=86400, s-maxage=7200\r\n", 7200},
        {"Expires counted from Date",
         "Date: " + http_date(t + 3600) + "\r\nExpires: " + http_date(t + 3600 + 5400) + "\r\n", 5400},
        // A Date behind ours is time the answer seems to have spent on its
        // way: it ages the answer.
        {"Date an hour behind",
         "Date: " + http_date(t - 3600) + "\r\nExpires: " + http_date(t - 3600 + 5400) + "\r\n", 1800},
        {"Age", "Cache-Control: max-age=7200\r\nAge: 1800\r\n", 5400},
        {"Age unreadable", "Cache-Control: max-age=7200\r\nAge: 1800, 1800\r\n", 0},
        // A validator keeps a copy by the rule: once stale (here after a
        // tenth of the time since Last-Modified), it is revalidated.
        {"a tenth of the time since Last-Modified", "Last-Modified: " + http_date(t - 10 * 86400) + "\r\n", -1},
        {"Last-Modified just now", "Last-Modified: " + http_date(t) + "\r\n", 0},
        {"ETag alone: the rule", "ETag: \"v1\"\r\n", -1},
        {"Expires without Date", "Expires: " + http_date(t + 4000) + "\r\n", 4000},
        {"max-age beyond the rule", "Cache-Control: max-age=31536000\r\n", -1},
        {"max-age=0", "Cache-Control: max-age=0\r\n", 0},
        {"max-age not a number", "Cache-Control: max-age=soon\r\n", 0},
        {"max-age twice, disagreeing", "Cache-Control: max-age=3600\r\nCache-Control: max-age=60\r\n", 0},
        {"Expires in the past", "Expires: " + http_date(t - 60) + "\r\n", 0},
        {"Expires: 0", "Expires: 0\r\n", 0},
        {"Expires in another zone", "Expires: Fri, 01 Jan 2100 00:00:00 +0000\r\n", 0},
    };
    int n = 0;
    for (const expiry_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/expiry/" + std::to_string(n++);
        const std::string answer = with_length("dated", c.fields);
        answer_next(answer);
        time_t before = time(nullptr);
        EXPECT_EQ(answer, as_origin_sent(fetch(path), origin_dated(answer)));
        time_t after = time(nullptr) + 1;
        if (c.lifetime == 0) {
            expect_not_kept(path);
            continue;
        }
        expect_kept(path, answer);
        struct stat status;
        ASSERT_EQ(0, stat(file_of(path).c_str(), &status));
        time_t stamp = status.st_mtim.tv_sec;
        tm broken{};
        gmtime_r(&stamp, &broken);
        EXPECT_EQ(1, broken.tm_min % 10) << "the scheme digit of http";
        if (c.lifetime < 0) {
            EXPECT_GT(stamp, after + 6 * 86400);
        } else {
            // Never after the answer's own expiry, less than ten minutes before.
            EXPECT_LE(stamp, after + c.lifetime);
            EXPECT_GT(stamp, before + c.lifetime - 600);
        }
    }
}

// ---------------------------------------------------------------------------
// The gateways: only what came whole.

using CacheGatewayAnswers = CacheAnswerTest;

TEST_F(CacheGatewayAnswers, FtpFileCutShortIsNotStored)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    struct ftp_case {
        const char* name;
        std::string size_reply;
        bool reset_data;
        bool kept;
    } cases[] = {
        {"whole, its size told", "213 500\r\n", false, true},
        {"226 after fewer bytes than SIZE said", "213 1000\r\n", false, false},
        {"data connection reset", "213 500\r\n", true, false},
    };
    for (const ftp_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_ftp ftp;
        ftp_script script;
        script.replies["SIZE"] = c.size_reply;
        script.file = binary_bytes(500, 21);
        script.reset_data = c.reset_data;
        ASSERT_TRUE(start_ftp(ftp, script));
        const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/file.bin";
        const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
        std::string first = without_made_fields(reply_to(proxy_port, request));
        EXPECT_NE(std::string::npos, first.find("\r\n\r\n")) << first;
        const std::string file = cache_file("127.0.0.1.dns/" + object_name("GET " + url));
        // The server may close the file before it removes a cut one.
        EXPECT_TRUE(eventually([&] { return server_opened(server.pid, file) == 0 && file_exists(file) == c.kept; }))
            << "kept: " << file_exists(file);
        std::string second = reply_to(proxy_port, request);
        EXPECT_EQ(first, c.kept ? without_served_copy_fields(second) : without_made_fields(second));
        if (c.kept) {
            EXPECT_EQ(1u, ftp_sessions(ftp));
        } else {
            EXPECT_EQ("USER ftp", ftp_session(ftp, 1).at(0)) << "the second request did not reach the server";
        }
        stop_ftp(ftp);
    }
}

TEST_F(CacheGatewayAnswers, GopherDocumentCutShortIsNotStored)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string document = "A document of the hole\r\nwith two lines\r\n.\r\n";
    const std::string plain_header = "HTTP/1.0 200 \r\nContent-Type: text/plain\r\n\r\n";
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "the server resets" : "the server closes in order");
        const std::string path = reset ? "/0/cut" : "/0/whole";
        auto g = std::make_shared<gate>();
        peer_script steps = {expect_line(), send_text(document)};
        if (reset) {
            steps.push_back(wait_at(g));
            steps.push_back(reset_now());
        } else {
            steps.push_back(half_close());
            steps.push_back(expect_close());
        }
        queue_script(origin, steps);
        const std::string url = "gopher://127.0.0.1:" + std::to_string(origin.port) + path;
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, "GET " + url + " HTTP/1.0\r\n\r\n"));
        std::string received = receive_bytes(s, plain_header.size() + made_fields_length + document.size());
        open_gate(*g);
        received += receive_all(s);
        close(s);
        EXPECT_EQ(plain_header + document, without_made_fields(received));

        const std::string file = cache_file("127.0.0.1.dns/" + object_name("GET " + url));
        EXPECT_TRUE(eventually([&] { return server_opened(server.pid, file) == 0; }));
        EXPECT_EQ(!reset, file_exists(file));
        size_t before = origin_connections();
        if (reset)
            queue_script(origin, {expect_line(), send_text("fetched again"), half_close(), expect_close()});
        std::string again = reply_to(proxy_port, "GET " + url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reset ? plain_header + "fetched again" : plain_header + document,
                  reset ? without_made_fields(again) : without_served_copy_fields(again));
        EXPECT_EQ(before + (reset ? 1 : 0), origin_connections());
    }
}

// ---------------------------------------------------------------------------
// Changes through the proxy: a successful answer to a method that may change
// its resource ends the stored answers it names on the same host.

using CacheInvalidation = CacheAnswerTest;

TEST_F(CacheInvalidation, LocationAndContentLocationOnTheSameHostAreInvalidated)
{
    ASSERT_TRUE(start_proxy(default_config()));
    const std::string same_host = "http://127.0.0.1:" + std::to_string(origin.port);
    const std::string other_port = "http://127.0.0.1:" + std::to_string(origin.port == 65535 ? 1 : origin.port + 1);
    struct invalidation_case {
        const char* name;
        std::string method;
        std::string status;
        std::string field;   // of the answer, naming the stored target
        std::string target;  // path of the stored answer
        bool invalidated;
    };
    const invalidation_case cases[] = {
        {"the URL itself", "PUT", "201 Created", "", "/dir/form", true},
        {"an unknown method", "M-SEARCH", "200 OK", "", "/dir/form", true},
        {"absolute Location", "POST", "303 See Other", "Location: " + same_host + "/done", "/done", true},
        {"absolute path", "DELETE", "200 OK", "Content-Location: /list?page=2", "/list?page=2", true},
        {"relative path", "POST", "201 Created", "Content-Location: item#top", "/dir/item", true},
        {"host in another case", "POST", "303 See Other", "Location: HTTP://127.0.0.1:" + std::to_string(origin.port) + "/done", "/done", true},
        {"another port", "POST", "303 See Other", "Location: " + other_port + "/done", "/done", false},
        {"another host", "POST", "303 See Other", "Location: http://127.0.0.2:" + std::to_string(origin.port) + "/done", "/done", false},
        {"a user before the host", "POST", "303 See Other", "Location: http://x@127.0.0.1:" + std::to_string(origin.port) + "/done", "/done", false},
        {"a failed change", "POST", "500 Internal Server Error", "Location: /done", "/done", false},
        {"a safe method", "OPTIONS", "200 OK", "Content-Location: /done", "/done", false},
    };
    for (const invalidation_case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_next(with_length("stored", "Cache-Control: max-age=3600\r\n"));
        ASSERT_EQ(with_length("stored", "Cache-Control: max-age=3600\r\n"), as_origin_sent(fetch(c.target)));
        settle(c.target);
        ASSERT_TRUE(file_exists(file_of(c.target)));

        answer_next("HTTP/1.1 " + c.status + "\r\n" + (c.field.empty() ? "" : c.field + "\r\n")
                    + "Content-Length: 0\r\n\r\n");
        reply_to(proxy_port, c.method + " " + url("/dir/form") + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
        settle(c.target);
        EXPECT_EQ(!c.invalidated, file_exists(file_of(c.target)));
        // The next case stores its target anew.
        std::filesystem::remove(file_of(c.target));
    }
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// ---------------------------------------------------------------------------
// Using a stored copy: its age, a client's own condition, and asking the
// origin whether a stale copy still holds.

// The value of a field of an answer's head; "" when it has none.
std::string field_of(const std::string& answer, const std::string& name)
{
    size_t end = answer.find("\r\n\r\n");
    std::string head = answer.substr(0, end);
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

std::string body_of(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

using CacheCopies = CacheAnswerTest;

TEST_F(CacheCopies, HitsTellTheirAgeAndAnswerTheClientsOwnConditionWithA304)
{
    ASSERT_TRUE(start_proxy(default_config()));
    answer_next(with_length("kept", "Cache-Control: max-age=3600\r\nAge: 100\r\nETag: \"v1\"\r\n"));
    EXPECT_EQ("kept", body_of(fetch("/page")));
    settle("/page");
    size_t origin_seen = origin_connections();

    std::string hit = fetch("/page");
    EXPECT_EQ("kept", body_of(hit));
    // The age it came with, and the time since.
    EXPECT_GE(std::stoll("0" + field_of(hit, "Age")), 100) << hit;
    EXPECT_EQ(std::string::npos, hit.find("\r\nAge: 100\r\nAge:")) << "the stored Age is served beside the new one";
    EXPECT_EQ("close", field_of(hit, "Connection"));

    struct condition_case {
        const char* name;
        std::string fields;
        bool not_modified;
    } cases[] = {
        {"the client has it", "If-None-Match: \"v0\", \"v1\"\r\n", true},
        {"the client has another", "If-None-Match: \"v2\"\r\n", false},
        {"a date, but no Last-Modified to hold it against", "If-Modified-Since: Fri, 01 Mar 2024 00:00:00 GMT\r\n", false},
    };
    for (const condition_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = fetch("/page", c.fields);
        if (c.not_modified) {
            EXPECT_EQ(0u, answer.rfind("HTTP/1.1 304 Not Modified\r\n", 0)) << answer;
            EXPECT_EQ("\"v1\"", field_of(answer, "ETag"));
            EXPECT_EQ("", field_of(answer, "Content-Length"));
            EXPECT_EQ("", body_of(answer));
        } else {
            EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200 OK\r\n", 0)) << answer;
            EXPECT_EQ("kept", body_of(answer));
        }
    }
    EXPECT_EQ(origin_seen, origin_connections()) << "a hit went to the origin";
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// A copy that must be revalidated before every use (no-cache) shows every
// step without waiting for a copy to grow stale.
TEST_F(CacheCopies, AStaleCopyIsAskedAboutAndA304BringsItUpToDate)
{
    ASSERT_TRUE(start_proxy(default_config()));
    const std::string stored_fields = "Cache-Control: no-cache\r\nETag: \"v1\"\r\n"
                                      "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\nX-Version: 1\r\n";
    answer_next(with_length("the body", stored_fields));
    EXPECT_EQ("the body", body_of(fetch("/doc")));
    settle("/doc");

    // The origin confirms the copy and makes it fresh for an hour.
    answer_next("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=3600\r\nX-Version: 2\r\n"
                "Content-Length: 99\r\n\r\n");
    std::string confirmed = fetch("/doc");
    std::string asked = peer_record(origin, origin_connections() - 1).received;
    EXPECT_NE(std::string::npos, asked.find("\r\nIf-None-Match: \"v1\"\r\n")) << asked;
    EXPECT_NE(std::string::npos, asked.find("\r\nIf-Modified-Since: Thu, 29 Feb 2024 12:00:00 GMT\r\n")) << asked;
    EXPECT_EQ(0u, confirmed.rfind("HTTP/1.1 200 OK\r\n", 0)) << confirmed;
    EXPECT_EQ("the body", body_of(confirmed));
    EXPECT_EQ("2", field_of(confirmed, "X-Version"));
    EXPECT_EQ("max-age=3600", field_of(confirmed, "Cache-Control"));
    // The 304's length is not the stored body's.
    EXPECT_EQ("8", field_of(confirmed, "Content-Length"));
    settle("/doc");
    std::string stored = read_file(file_of("/doc"));
    EXPECT_NE(std::string::npos, stored.find("\r\nX-Version: 2\r\n"));
    EXPECT_EQ(std::string::npos, stored.find("X-Version: 1"));

    // Fresh now: served without the origin.
    size_t origin_seen = origin_connections();
    std::string hit = fetch("/doc");
    EXPECT_EQ("the body", body_of(hit));
    EXPECT_EQ("2", field_of(hit, "X-Version"));
    EXPECT_EQ(origin_seen, origin_connections());
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(CacheCopies, ARevalidationAnsweredOtherwiseNeverServesTheStaleCopy)
{
    ASSERT_TRUE(start_proxy(default_config()));
    const std::string stored = with_length("old body", "Cache-Control: no-cache\r\nETag: \"v1\"\r\n"
                                                       "Last-Modified: Thu, 29 Feb 2024 12:00:00 GMT\r\n");
    answer_next(stored);
    EXPECT_EQ("old body", body_of(fetch("/doc")));
    settle("/doc");

    // An origin that closes without a word: the error page, never the copy.
    queue_script(origin, {expect_until("\r\n\r\n"), close_now()});
    std::string failed = fetch("/doc");
    EXPECT_EQ(0u, failed.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0)) << failed;
    EXPECT_EQ(std::string::npos, failed.find("old body"));
    settle("/doc");

    // A 304 for an answer modified later than the copy: the copy goes.
    answer_next("HTTP/1.1 304 Not Modified\r\nLast-Modified: Fri, 01 Mar 2024 09:00:00 GMT\r\n\r\n");
    std::string other = fetch("/doc");
    EXPECT_EQ(0u, other.rfind("HTTP/1.0 502 Bad Gateway\r\n", 0)) << other;
    EXPECT_EQ(std::string::npos, other.find("old body"));
    settle("/doc");
    EXPECT_FALSE(file_exists(file_of("/doc")));

    // A new answer takes its place.
    answer_next(with_length("new body", "Cache-Control: max-age=3600\r\n"));
    EXPECT_EQ("new body", body_of(fetch("/doc")));
    settle("/doc");
    size_t origin_seen = origin_connections();
    EXPECT_EQ("new body", body_of(fetch("/doc")));
    EXPECT_EQ(origin_seen, origin_connections());
}

// ---------------------------------------------------------------------------
// Variants: one copy a URL, serving the requests that select it.

using CacheVariants = CacheAnswerTest;

// The key lines of an object file's head.
size_t key_lines(const std::string& stored)
{
    size_t count = 0;
    for (size_t at = stored.find("\r\nBrimlode-Variant: "); at != std::string::npos;
         at = stored.find("\r\nBrimlode-Variant: ", at + 2))
        ++count;
    return count;
}

TEST_F(CacheVariants, ACopyServesTheRequestsThatSelectItAndTheNextVariantTakesItsPlace)
{
    ASSERT_TRUE(start_proxy(default_config()));
    const std::string vary = "Cache-Control: max-age=3600\r\nVary: Accept-Language, Cookie\r\n";
    // The origin's own key line is no key of the cache's.
    answer_next(with_length("english", vary + "Brimlode-Variant: " + std::string(64, 'a') + "\r\n"));
    std::string first = fetch("/v", "Accept-Language: en,  fr\r\n");
    EXPECT_EQ("english", body_of(first));
    EXPECT_EQ(std::string::npos, first.find("Brimlode-Variant")) << first;
    settle("/v");
    std::string stored = read_file(file_of("/v"));
    EXPECT_EQ(1u, key_lines(stored)) << stored;
    EXPECT_EQ(std::string::npos, stored.find(std::string(64, 'a')));

    struct step {
        const char* name;
        std::string fields;
        std::string body;       // what the client gets
        bool from_origin;       // and whether the origin was asked for it
    } steps[] = {
        {"the same fields, spaced otherwise", "Accept-Language: en, fr\r\n", "english", false},
        {"the same list on two lines", "Accept-Language: en\r\nAccept-Language: fr\r\n", "english", false},
        {"another language", "Accept-Language: de\r\n", "deutsch", true},
        {"that one now", "Accept-Language: de\r\n", "deutsch", false},
        {"a cookie beside it", "Accept-Language: de\r\nCookie: team=red\r\n", "rot", true},
        {"the same cookie", "Accept-Language: de\r\nCookie: team=red\r\n", "rot", false},
        {"the cookie of someone else", "Accept-Language: de\r\nCookie: team=blue\r\n", "blau", true},
        {"without the field the copy was chosen by", "", "neutral", true},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.from_origin)
            answer_next(with_length(s.body, vary));
        size_t asked = origin_connections();
        std::string answer = fetch("/v", s.fields);
        EXPECT_EQ(s.body, body_of(answer));
        EXPECT_EQ(s.from_origin ? asked + 1 : asked, origin_connections());
        EXPECT_EQ(std::string::npos, answer.find("Brimlode-Variant")) << answer;
        settle("/v");
        EXPECT_EQ(1u, key_lines(read_file(file_of("/v"))));
    }
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// The copy is revalidated for the request that selects it, and keeps its key
// through the 304; another variant is asked for whole.
TEST_F(CacheVariants, AVariantIsRevalidatedWithTheFieldsThatSelectItAndKeepsItsKey)
{
    ASSERT_TRUE(start_proxy(default_config()));
    answer_next(with_length("red team", "Cache-Control: no-cache\r\nETag: \"r1\"\r\nVary: X-Team\r\n"));
    EXPECT_EQ("red team", body_of(fetch("/t", "X-Team: red\r\n")));
    settle("/t");

    answer_next("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=3600\r\n\r\n");
    EXPECT_EQ("red team", body_of(fetch("/t", "X-Team: red\r\n")));
    std::string asked = peer_record(origin, origin_connections() - 1).received;
    EXPECT_NE(std::string::npos, asked.find("\r\nX-Team: red\r\n")) << asked;
    EXPECT_NE(std::string::npos, asked.find("\r\nIf-None-Match: \"r1\"\r\n")) << asked;
    settle("/t");
    EXPECT_EQ(1u, key_lines(read_file(file_of("/t"))));

    size_t seen = origin_connections();
    EXPECT_EQ("red team", body_of(fetch("/t", "X-Team: red\r\n")));
    EXPECT_EQ(seen, origin_connections()) << "the confirmed copy lost its key";

    answer_next(with_length("blue team", "Cache-Control: max-age=3600\r\nVary: X-Team\r\n"));
    EXPECT_EQ("blue team", body_of(fetch("/t", "X-Team: blue\r\n")));
    asked = peer_record(origin, origin_connections() - 1).received;
    EXPECT_EQ(std::string::npos, asked.find("If-None-Match")) << "another variant's validator was sent: " << asked;
}

}  // namespace
