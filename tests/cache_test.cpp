// The disk cache end to end: the server program stores what an origin sends,
// serves it again without the origin, keeps its counters in "status.log",
// collects garbage when it grows too big and survives being killed while it
// stores. The tests look at the cache directory as an administrator would:
// object files named by digest, their 396-byte header, their mode and time.
//
// The origin below counts the requests for each path and can hold a reply
// part-way until the test lets it go on, so that "while it loads" is a state
// the test waits for rather than a moment it hopes to hit.
#include "server/cache/object_file.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/passed_on.h"
#include "tests/support/network_test.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <md5.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t header_size = 396;
constexpr size_t status_size = 652;
// A safety limit for waits on the server; never a measure of speed.
constexpr int patience_ms = 10000;

// ---------------------------------------------------------------------------
// An origin that counts.

struct origin_object {
    std::string reply;                      // the whole response
    size_t hold_at = std::string::npos;     // bytes sent before waiting for release_object (all of
                                            // them: then the connection stays open until released)
};

struct counting_origin {
    int listener = -1;
    uint16_t port = 0;
    std::thread acceptor;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, origin_object> objects;  // by the target of the request line
    std::map<std::string, int> requests;           // request heads received, by target
    std::map<std::string, int> finished;           // connections closed by the proxy, by target
    std::set<std::string> released;
    std::vector<std::thread> connections;
    std::set<int> open_sockets;
    bool stopping = false;
};

// The head and as many body bytes as its Content-Length says.
bool read_request(int s, std::string& request)
{
    for (;;) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            size_t body = 0;
            std::string lower = request.substr(0, head_end);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            size_t at = lower.find("\r\ncontent-length:");
            if (at != std::string::npos)
                body = std::stoul(lower.substr(at + 17));
            if (request.size() >= head_end + 4 + body)
                return true;
        }
        if (!receive_more(s, request))
            return false;
    }
}

void serve_connection(counting_origin* origin, int s)
{
    std::string request;
    std::string target;
    if (read_request(s, request)) {
        size_t first_blank = request.find(' ');
        target = request.substr(first_blank + 1, request.find(' ', first_blank + 1) - first_blank - 1);
        origin_object object{"HTTP/1.0 404 Not Found\r\n\r\n"};
        {
            std::lock_guard<std::mutex> guard(origin->lock);
            ++origin->requests[target];
            auto found = origin->objects.find(target);
            if (found != origin->objects.end())
                object = found->second;
            origin->changed.notify_all();
        }
        size_t first = std::min(object.hold_at, object.reply.size());
        send_all(s, object.reply.substr(0, first));
        if (object.hold_at != std::string::npos) {
            std::unique_lock<std::mutex> guard(origin->lock);
            origin->changed.wait(guard, [&] { return origin->stopping || origin->released.count(target) > 0; });
            guard.unlock();
            send_all(s, object.reply.substr(first));
        }
        shutdown(s, SHUT_WR);
        char buffer[4096];
        while (wait_readable(s, 10000) && recv(s, buffer, sizeof buffer, 0) > 0) {
        }
    }
    std::lock_guard<std::mutex> guard(origin->lock);
    origin->open_sockets.erase(s);
    close(s);
    ++origin->finished[target];
    origin->changed.notify_all();
}

void accept_connections(counting_origin* origin)
{
    for (;;) {
        int s = accept4(origin->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return;
        std::lock_guard<std::mutex> guard(origin->lock);
        origin->open_sockets.insert(s);
        origin->connections.emplace_back(serve_connection, origin, s);
    }
}

bool start_origin(counting_origin& origin, uint16_t port)
{
    origin.listener = listen_on("127.0.0.1", port);
    if (origin.listener < 0)
        return false;
    origin.port = local_port(origin.listener);
    origin.acceptor = std::thread(accept_connections, &origin);
    return true;
}

void stop_origin(counting_origin& origin)
{
    if (origin.listener < 0)
        return;
    shutdown(origin.listener, SHUT_RDWR);
    origin.acceptor.join();
    close(origin.listener);
    origin.listener = -1;
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(origin.lock);
        origin.stopping = true;
        for (int s : origin.open_sockets)
            shutdown(s, SHUT_RDWR);
        connections.swap(origin.connections);
    }
    origin.changed.notify_all();
    for (std::thread& t : connections)
        t.join();
}

void put_object(counting_origin& origin, const std::string& target, const std::string& reply,
                size_t hold_at = std::string::npos)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    origin.objects[target] = origin_object{reply, hold_at};
    origin.released.erase(target);
}

void release_object(counting_origin& origin, const std::string& target)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    origin.released.insert(target);
    origin.changed.notify_all();
}

int requests_for(counting_origin& origin, const std::string& target)
{
    std::lock_guard<std::mutex> guard(origin.lock);
    return origin.requests[target];
}

bool wait_for_requests(counting_origin& origin, const std::string& target, int count)
{
    std::unique_lock<std::mutex> guard(origin.lock);
    return origin.changed.wait_for(guard, std::chrono::milliseconds(patience_ms),
                                   [&] { return origin.requests[target] >= count; });
}

bool wait_for_finished(counting_origin& origin, const std::string& target, int count)
{
    std::unique_lock<std::mutex> guard(origin.lock);
    return origin.changed.wait_for(guard, std::chrono::milliseconds(patience_ms),
                                   [&] { return origin.finished[target] >= count; });
}

// ---------------------------------------------------------------------------
// Bytes, files and the clock.

std::string ok_reply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

uint32_t u32_at(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
    return value;
}

uint16_t u16_at(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset))
                                 | static_cast<uint8_t>(bytes.at(offset + 1)) << 8);
}

std::string text_at(const std::string& bytes, size_t offset, size_t field_size)
{
    std::string field = bytes.substr(offset, field_size);
    size_t end = field.find('\0');
    return end == std::string::npos ? field + "<no terminator>" : field.substr(0, end);
}

void put_u32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void put_u16(std::string& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = static_cast<char>(value);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

// Offsets of the counters in status.log.
enum status_field : size_t {
    total_bytes = 0, gopher_bytes = 4, ftp_bytes = 8, http_bytes = 12,
    total_objects = 16, gopher_objects = 20, ftp_objects = 24, http_objects = 28,
    hits = 32, created = 36, http_hits = 40, http_created = 44,
    ftp_hits = 48, ftp_created = 52, gopher_hits = 56, gopher_created = 60,
    garbage_count = 64, garbage_minutes = 68,
};

std::string object_name(const std::string& key)
{
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest);
    return std::string(digest) + ".cch";
}

// Relative to the cache directory, as the server names it.
std::string object_path(const std::string& host, uint16_t port, const std::string& path,
                        const std::string& scheme = "http", const std::string& method = "GET")
{
    return host + ".dns/" + object_name(method + " " + scheme + "://" + host + ":" + std::to_string(port) + path);
}

bool stat_of(const std::string& path, struct stat& status)
{
    return stat(path.c_str(), &status) == 0;
}

// The mark in the file time, or the mode of an older build's object.
bool complete(const struct stat& status)
{
    return object_complete(status);
}

// A broken-down UTC stamp from a file time, as the header holds it.
struct stamp_fields {
    uint16_t field[8];  // year, month, day of week, day, hour, minute, second, milliseconds
};

stamp_fields stamp_of(const timespec& t)
{
    tm broken{};
    gmtime_r(&t.tv_sec, &broken);
    return {{static_cast<uint16_t>(broken.tm_year + 1900), static_cast<uint16_t>(broken.tm_mon + 1),
             static_cast<uint16_t>(broken.tm_wday), static_cast<uint16_t>(broken.tm_mday),
             static_cast<uint16_t>(broken.tm_hour), static_cast<uint16_t>(broken.tm_min),
             static_cast<uint16_t>(broken.tm_sec), static_cast<uint16_t>(t.tv_nsec / 1000000)}};
}

// The clock that the server stamps by; time() may lag it by a tick.
time_t clock_seconds()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// The expiry of an http object stored at t: days later on a calendar of
// 30-day months (days < 30), a day the month lacks moved to its last, and
// the minute rounded down to ten with the scheme digit 1 added.
time_t http_expiry(time_t t, int days)
{
    tm broken{};
    gmtime_r(&t, &broken);
    broken.tm_mday += days;
    if (broken.tm_mday > 30) {
        broken.tm_mday -= 30;
        if (++broken.tm_mon == 12) {
            broken.tm_mon = 0;
            ++broken.tm_year;
        }
    }
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = broken.tm_year + 1900;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = broken.tm_mon == 1 && leap ? 29 : month_days[broken.tm_mon];
    broken.tm_mday = std::min(broken.tm_mday, last);
    broken.tm_min = broken.tm_min - broken.tm_min % 10 + 1;
    return timegm(&broken);
}

bool eventually(const std::function<bool()>& condition, int limit_ms = patience_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

enum class object_kind {
    finished,                 // as this build leaves an object: marked and group-readable
    finished_by_older_build,  // group-readable, no mark
    cut_short,                // a store that never ended
};

// An object file as the server would have left it: header, body, mode and
// stamp.
void write_object(const std::string& file, const std::string& scheme, const std::string& host,
                  const std::string& path, uint16_t port, time_t stamp, const std::string& body,
                  object_kind kind = object_kind::finished)
{
    std::string bytes(header_size, '\0');
    bytes.replace(0, scheme.size(), scheme);
    bytes.replace(8, host.size(), host);
    bytes.replace(72, path.size(), path);
    put_u32(bytes, 372, port == 80 || port == 21 || port == 70 ? 0 : port);
    put_u32(bytes, 376, 1);
    stamp_fields fields = stamp_of(timespec{stamp, 0});
    for (size_t i = 0; i < 8; ++i)
        put_u16(bytes, 380 + 2 * i, fields.field[i]);
    write_file(file, bytes + body);
    chmod(file.c_str(), kind == object_kind::cut_short ? 0600 : 0644);
    long mark = kind == object_kind::finished ? object_complete_mark_ns
                : kind == object_kind::cut_short ? object_loading_mark_ns : 0;
    timespec times[2] = {{0, UTIME_OMIT}, {stamp, mark}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// What status.log should say about the complete objects in a cache directory:
// sizes and counts, in total and by the scheme digit of each file's stamp.
struct file_totals {
    uint64_t bytes[4] = {};    // total, gopher, ftp, http, as status.log orders them
    uint32_t objects[4] = {};
};

file_totals complete_objects(const std::string& cache_directory)
{
    file_totals totals;
    namespace fs = std::filesystem;
    for (const fs::directory_entry& host : fs::directory_iterator(cache_directory)) {
        if (host.is_symlink() || !host.is_directory() || host.path().extension() != ".dns")
            continue;
        for (const fs::directory_entry& object : fs::directory_iterator(host.path())) {
            struct stat status;
            if (object.path().extension() != ".cch" || lstat(object.path().c_str(), &status) != 0
                || !S_ISREG(status.st_mode) || !complete(status))
                continue;
            int digit = stamp_of(status.st_mtim).field[5] % 10;
            static const int column[] = {-1, 3, 2, 1};  // digits 1 http, 2 ftp, 3 gopher
            for (int c : {0, digit >= 1 && digit <= 3 ? column[digit] : -1}) {
                if (c < 0)
                    continue;
                totals.bytes[c] += static_cast<uint64_t>(status.st_size);
                ++totals.objects[c];
            }
        }
    }
    return totals;
}

void expect_counters_match_files(const std::string& status, const std::string& cache_directory)
{
    ASSERT_EQ(status_size, status.size());
    file_totals files = complete_objects(cache_directory);
    const char* names[] = {"total", "gopher", "ftp", "http"};
    for (size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(names[c]);
        EXPECT_EQ(files.bytes[c], u32_at(status, total_bytes + 4 * c));
        EXPECT_EQ(files.objects[c], u32_at(status, total_objects + 4 * c));
    }
}

// ---------------------------------------------------------------------------
// The client side.

std::string get(const std::string& url, const std::string& headers = "")
{
    return "GET " + url + " HTTP/1.0\r\n" + headers + "\r\n";
}

// Until count bytes have come; fewer when the proxy closed or stalled.
std::string receive_bytes(int s, size_t count)
{
    std::string data;
    char buffer[65536];
    while (data.size() < count && wait_readable(s, patience_ms)) {
        ssize_t n = recv(s, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

int send_request(const std::string& request)
{
    int s = connect_to("127.0.0.1", proxy_port);
    if (s >= 0 && !send_all(s, request)) {
        close(s);
        return -1;
    }
    return s;
}

// The answer as the origin gave it: these tests are about what the cache
// keeps and serves, not about the fields the proxy adds on the way.
std::string fetch(const std::string& request)
{
    return as_origin_sent(reply_to(proxy_port, request));
}

// A client with a small window and small segments: once it stops reading,
// the server's send buffer (sized by the segments) fills after a few
// kilobytes, and a connection sending it a large object stays in the middle
// of it.
int send_request_slow_reader(const std::string& request)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int window = 4096;
    int segment = 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(proxy_port);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0 || !send_all(s, request)) {
        close(s);
        return -1;
    }
    return s;
}

// How many descriptors of the server process have the file open: one for
// every connection that reads or stores it.
int server_opened(pid_t pid, const std::string& file)
{
    int count = 0;
    std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path(), failed) == file)
            ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------

class CacheTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Port 80: the plain URL needs no port, and the header stores it as 0.
        ASSERT_TRUE(start_origin(origin, 80));
    }

    void TearDown() override
    {
        // The server first: its connections to the origin then end at once.
        NetworkTest::TearDown();
        stop_origin(origin);
    }

    bool start_proxy(const config_record& config)
    {
        write_config(server.directory, config);
        return start_server_process(server);
    }

    std::string cache_directory() const { return server.directory + "Cache/"; }

    // The file of GET http://127.0.0.1<target> on the origin.
    std::string file_of(const std::string& target) const
    {
        return cache_file(object_path("127.0.0.1", 80, target));
    }

    static std::string url(const std::string& target) { return "http://127.0.0.1" + target; }

    // Its writer has finished the object: complete, or never kept.
    static bool settled(const std::string& file)
    {
        return eventually([&] {
            struct stat status;
            return !stat_of(file, status) || complete(status);
        });
    }

    std::string status_after_stop()
    {
        EXPECT_EQ(0, stop_server_process(server));
        return read_file(cache_file("status.log"));
    }

    counting_origin origin;
};

// ---------------------------------------------------------------------------
// Storing and serving.

using CacheStore = CacheTest;

TEST_F(CacheStore, RepeatedGetIsServedFromTheCacheUntilReplacedOrRefreshed)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);

    {
        SCOPED_TRACE("a second GET is a hit, byte for byte");
        // Every byte value, and a blank line inside the body.
        std::string reply = ok_reply(binary_bytes(3000) + "\r\n\r\n" + std::string(100, '\0'));
        put_object(origin, "/hit.bin", reply);
        EXPECT_EQ(reply, fetch(get(url("/hit.bin"))));
        ASSERT_TRUE(settled(file_of("/hit.bin")));
        put_object(origin, "/hit.bin", ok_reply("changed at the origin"));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(reply, fetch(get(url("/hit.bin"))));
        EXPECT_EQ(1, requests_for(origin, "/hit.bin"));
    }
    {
        SCOPED_TRACE("Pragma: no-cache replaces the object");
        put_object(origin, "/pragma", ok_reply("first"));
        EXPECT_EQ(ok_reply("first"), fetch(get(url("/pragma"))));
        ASSERT_TRUE(settled(file_of("/pragma")));
        put_object(origin, "/pragma", ok_reply("second, a little longer"));
        EXPECT_EQ(ok_reply("second, a little longer"), fetch(get(url("/pragma"), "Pragma: No-Cache\r\n")));
        ASSERT_TRUE(settled(file_of("/pragma")));
        EXPECT_EQ(2, requests_for(origin, "/pragma"));
        EXPECT_EQ(ok_reply("second, a little longer"), fetch(get(url("/pragma"))));
        EXPECT_EQ(2, requests_for(origin, "/pragma"));
    }
    {
        SCOPED_TRACE(";refresh expires the object and redirects to the plain URL");
        put_object(origin, "/page.html", ok_reply("old page"));
        EXPECT_EQ(ok_reply("old page"), fetch(get(url("/page.html"))));
        ASSERT_TRUE(settled(file_of("/page.html")));
        put_object(origin, "/page.html", ok_reply("new page"));
        EXPECT_EQ("HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\n"
                  "Location: http://127.0.0.1/page.html\r\nCache-Control: no-store\r\n\r\n",
                  without_made_fields(reply_to(proxy_port, get(url("/page.html;refresh")))));
        EXPECT_EQ(1, requests_for(origin, "/page.html"));
        struct stat status;
        ASSERT_TRUE(stat_of(file_of("/page.html"), status));
        EXPECT_LT(status.st_mtim.tv_sec, time(nullptr));
        EXPECT_EQ(1, stamp_of(status.st_mtim).field[5] % 10) << "the scheme digit stays";

        EXPECT_EQ(ok_reply("new page"), fetch(get(url("/page.html"))));
        ASSERT_TRUE(settled(file_of("/page.html")));
        EXPECT_EQ(ok_reply("new page"), fetch(get(url("/page.html"))));
        EXPECT_EQ(2, requests_for(origin, "/page.html"));
    }
    {
        SCOPED_TRACE("an object whose stamp has passed is fetched and stored anew");
        put_object(origin, "/old", ok_reply("stale"));
        EXPECT_EQ(ok_reply("stale"), fetch(get(url("/old"))));
        ASSERT_TRUE(settled(file_of("/old")));
        time_t past = (time(nullptr) - 3600) / 600 * 600 + 60;  // minute ends in 1: http
        timespec times[2] = {{0, UTIME_OMIT}, {past, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, file_of("/old").c_str(), times, 0));
        put_object(origin, "/old", ok_reply("fresh again"));
        EXPECT_EQ(ok_reply("fresh again"), fetch(get(url("/old"))));
        ASSERT_TRUE(settled(file_of("/old")));
        EXPECT_EQ(ok_reply("fresh again"), fetch(get(url("/old"))));
        EXPECT_EQ(2, requests_for(origin, "/old"));
    }

    // Every replacement took the old object out of the counters.
    expect_counters_match_files(status_after_stop(), cache_directory());
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(CacheStore, UncacheableRequestsAndResponsesReachTheOriginEveryTime)
{
    config_record config = default_config();
    snprintf(ttl_rules()[0].url_pattern, sizeof ttl_rules()[0].url_pattern, "%s", "/nocache/");
    ttl_rules()[0].ttl_days = 0;
    config.ttl_rule_count = 1;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);

    struct uncacheable {
        const char* name;
        std::string request;
        std::string target;  // at the origin
        std::string reply;
    } cases[] = {
        {"POST", "POST http://127.0.0.1/form HTTP/1.0\r\nContent-Length: 5\r\n\r\nx=1&y", "/form", ok_reply("posted")},
        {"user in the URL", get("http://user:secret@127.0.0.1/private"), "/private", ok_reply("private")},
        {"Authorization", get(url("/auth"), "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), "/auth", ok_reply("auth")},
        {"time-to-live 0", get(url("/nocache/x")), "/nocache/x", ok_reply("ttl 0")},
        {"201", get(url("/201")), "/201", "HTTP/1.0 201 Created\r\n\r\ncreated"},
        {"206", get(url("/206")), "/206", "HTTP/1.1 206 Partial Content\r\n\r\npart"},
        {"301", get(url("/301")), "/301", "HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1/\r\n\r\n"},
        {"404", get(url("/404")), "/404", "HTTP/1.0 404 Not Found\r\n\r\nnothing"},
        {"500", get(url("/500")), "/500", "HTTP/1.0 500 Server Error\r\n\r\nbroken"},
        {"2000", get(url("/2000")), "/2000", "HTTP/1.0 2000 OK\r\n\r\nnot 200"},
    };
    for (const uncacheable& c : cases) {
        SCOPED_TRACE(c.name);
        put_object(origin, c.target, c.reply);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(c.reply, fetch(c.request));
            EXPECT_EQ(i, requests_for(origin, c.target));
        }
        EXPECT_FALSE(file_exists(file_of(c.target)));
    }
    EXPECT_FALSE(file_exists(cache_file(object_path("127.0.0.1", 80, "/form", "http", "POST"))));

    // A plain GET of the same URLs is stored as usual, and a request with
    // credentials is still not answered from that copy.
    put_object(origin, "/form", ok_reply("plain page"));
    EXPECT_EQ(ok_reply("plain page"), fetch(get(url("/form"))));
    ASSERT_TRUE(settled(file_of("/form")));
    EXPECT_EQ(ok_reply("plain page"), fetch(get(url("/form"))));
    EXPECT_EQ(4, requests_for(origin, "/form"));
    put_object(origin, "/auth", ok_reply("public copy"));
    EXPECT_EQ(ok_reply("public copy"), fetch(get(url("/auth"))));
    ASSERT_TRUE(settled(file_of("/auth")));
    put_object(origin, "/auth", ok_reply("for this user"));
    EXPECT_EQ(ok_reply("for this user"), fetch(get(url("/auth"), "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n")));
    EXPECT_EQ(5, requests_for(origin, "/auth"));

    std::string status = status_after_stop();
    expect_counters_match_files(status, cache_directory());
    EXPECT_EQ(2u, u32_at(status, created));
    EXPECT_EQ(1u, u32_at(status, hits));
}

TEST_F(CacheStore, ObjectsOverTheSizeLimitOrWithoutBodyAreNotKept)
{
    config_record config = default_config();
    config.max_http_object_kb = 4;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    const size_t limit = 4096;
    // The file holds the head as the proxy passes it on.
    const size_t stored_head = passed_on_head(head).size();

    struct sized {
        const char* name;
        std::string target;
        size_t body;
        bool kept;
    } cases[] = {
        {"file exactly at the limit", "/at-limit", limit - header_size - stored_head, true},
        {"one byte over", "/over", limit - header_size - stored_head + 1, false},
        {"far over", "/large", 300000, false},
    };
    for (const sized& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = head + binary_bytes(c.body);
        put_object(origin, c.target, reply);
        EXPECT_EQ(reply, fetch(get(url(c.target))));
        ASSERT_TRUE(settled(file_of(c.target)));
        EXPECT_EQ(c.kept, file_exists(file_of(c.target)));
        if (c.kept) {
            EXPECT_EQ(limit, read_file(file_of(c.target)).size());
        }
        EXPECT_EQ(reply, fetch(get(url(c.target))));
        EXPECT_EQ(c.kept ? 1 : 2, requests_for(origin, c.target));
    }

    {
        SCOPED_TRACE("client gone after the whole body, before the origin closed");
        // The body's length says it came whole: only the origin's close was
        // still awaited when the client left, and the object is kept.
        const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nall of it";
        put_object(origin, "/whole-then-gone", whole, whole.size());
        int s = send_request(get(url("/whole-then-gone")));
        ASSERT_GE(s, 0);
        EXPECT_EQ(whole, as_origin_sent(receive_passed_on(s, whole)));
        close(s);
        // Settled while the origin still holds its connection open.
        ASSERT_TRUE(settled(file_of("/whole-then-gone")));
        EXPECT_TRUE(file_exists(file_of("/whole-then-gone")));
        release_object(origin, "/whole-then-gone");
        ASSERT_TRUE(wait_for_finished(origin, "/whole-then-gone", 1));
        EXPECT_EQ(whole, fetch(get(url("/whole-then-gone"))));
        EXPECT_EQ(1, requests_for(origin, "/whole-then-gone"));
    }

    {
        SCOPED_TRACE("client gone before the answer");
        // The client resets its connection while the origin has not yet
        // answered: the proxy lets the origin go at once, and no object is
        // made for an answer that nobody waits for.
        put_object(origin, "/reset", ok_reply("never seen"), 0);
        int s = send_request(get(url("/reset")));
        ASSERT_GE(s, 0);
        ASSERT_TRUE(wait_for_requests(origin, "/reset", 1));
        linger reset{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(s);
        release_object(origin, "/reset");
        ASSERT_TRUE(wait_for_finished(origin, "/reset", 1));
        ASSERT_TRUE(eventually([&] { return !file_exists(file_of("/reset")); }));

        put_object(origin, "/reset", ok_reply("seen"));
        EXPECT_EQ(ok_reply("seen"), fetch(get(url("/reset"))));
        EXPECT_EQ(2, requests_for(origin, "/reset"));
    }

    {
        SCOPED_TRACE("an object over the limit that another client still reads");
        // The writer ends first and marks the object for deletion; the
        // reader, who does not read on for now, still needs the file.
        const std::string large = head + binary_bytes(300000, 11);
        const std::string file = file_of("/read-on");
        put_object(origin, "/read-on", large, 1000);
        int writer = send_request(get(url("/read-on")));
        ASSERT_GE(writer, 0);
        std::string written = receive_passed_on(writer, large.substr(0, 1000));
        ASSERT_EQ(large.substr(0, 1000), as_origin_sent(written));
        int reader = send_request_slow_reader(get(url("/read-on")));
        ASSERT_GE(reader, 0);
        std::string read = receive_passed_on(reader, written);
        ASSERT_EQ(written, without_hit_age(read)) << "the reader gets what the writer got, and its age";
        release_object(origin, "/read-on");
        written += receive_until_close(writer);
        EXPECT_TRUE(as_origin_sent(written) == large) << written.size() << " bytes for " << large.size();
        close(writer);
        ASSERT_TRUE(eventually([&] { return server_opened(server.pid, file) == 1; }));

        // A third request meanwhile may not take the file from under the
        // reader, nor may the reader's end delete anything but its own copy.
        put_object(origin, "/read-on", head + "small enough");
        EXPECT_EQ(head + "small enough", fetch(get(url("/read-on"))));
        EXPECT_EQ(2, requests_for(origin, "/read-on"));
        EXPECT_EQ(header_size + written.size(), read_file(file).size());

        read += receive_until_close(reader);
        close(reader);
        EXPECT_TRUE(without_hit_age(read) == written) << read.size() << " bytes of " << written.size();
        ASSERT_TRUE(eventually([&] { return server_opened(server.pid, file) == 0; }));
        EXPECT_EQ(head + "small enough", fetch(get(url("/read-on"))));
        ASSERT_TRUE(settled(file));
        EXPECT_EQ(head + "small enough", fetch(get(url("/read-on"))));
        EXPECT_EQ(3, requests_for(origin, "/read-on"));
    }

    std::string status = status_after_stop();
    expect_counters_match_files(status, cache_directory());
    EXPECT_EQ(9u, u32_at(status, created)) << "every object but the one nobody waited for was created before it was judged";
    EXPECT_EQ(4u, u32_at(status, hits));
}

// The origin sends the head and part of the body, then waits; a second
// client asks during the wait.
TEST_F(CacheStore, SecondClientSharesAnObjectWhileItLoads)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);

    struct sharing {
        const char* name;
        std::string target;
        std::string second_headers;
    } cases[] = {
        {"plain GET", "/shared", ""},
        {"Pragma: no-cache joins the load", "/shared-pragma", "Pragma: no-cache\r\n"},
    };
    for (const sharing& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = ok_reply(binary_bytes(200000, 7));
        size_t part = reply.size() / 3;
        put_object(origin, c.target, reply, part);

        int first = send_request(get(url(c.target)));
        ASSERT_GE(first, 0);
        std::string first_received = receive_passed_on(first, reply.substr(0, part));
        ASSERT_EQ(reply.substr(0, part), as_origin_sent(first_received));

        int second = send_request(get(url(c.target), c.second_headers));
        ASSERT_GE(second, 0);
        std::string second_received = receive_passed_on(second, first_received);
        ASSERT_EQ(first_received, without_hit_age(second_received)) << "served from the part stored so far";

        release_object(origin, c.target);
        first_received += receive_until_close(first);
        second_received += receive_until_close(second);
        close(first);
        close(second);
        EXPECT_TRUE(as_origin_sent(first_received) == reply) << first_received.size() << " bytes for " << reply.size();
        EXPECT_TRUE(without_hit_age(second_received) == first_received)
            << second_received.size() << " bytes of " << first_received.size();
        EXPECT_EQ(1, requests_for(origin, c.target));
        ASSERT_TRUE(settled(file_of(c.target)));
        EXPECT_EQ(first_received, read_file(file_of(c.target)).substr(header_size));
    }

    std::string status = status_after_stop();
    expect_counters_match_files(status, cache_directory());
    EXPECT_EQ(2u, u32_at(status, hits));
    EXPECT_EQ(2u, u32_at(status, created));
}

// Every write of a loading object moves its file time until the writer puts
// the stamp back. The origin holds the load while the file's time is moved
// as a write would move it, and twenty readers join: the stamp that stays,
// in the header and on the file, is the writer's.
TEST_F(CacheStore, ReadersJoiningALoadLeaveTheWritersStamp)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string reply = ok_reply(binary_bytes(60000, 21));
    put_object(origin, "/slow", reply, 20000);
    const time_t before = clock_seconds();
    int writer = send_request(get(url("/slow")));
    ASSERT_GE(writer, 0);
    std::string written = receive_passed_on(writer, reply.substr(0, 20000));
    ASSERT_EQ(reply.substr(0, 20000), as_origin_sent(written));
    const time_t after = clock_seconds();

    const std::string file = file_of("/slow");
    timespec moved[2] = {{0, UTIME_OMIT}, {clock_seconds(), 123456789}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), moved, 0));
    constexpr int reader_count = 20;
    int readers[reader_count];
    std::string read[reader_count];
    for (int i = 0; i < reader_count; ++i) {
        readers[i] = send_request(get(url("/slow")));
        ASSERT_GE(readers[i], 0);
        read[i] = receive_passed_on(readers[i], written);
        ASSERT_EQ(written, without_hit_age(read[i])) << "reader " << i << " joined the load";
    }

    release_object(origin, "/slow");
    written += receive_until_close(writer);
    close(writer);
    EXPECT_TRUE(as_origin_sent(written) == reply) << written.size() << " bytes for " << reply.size();
    for (int i = 0; i < reader_count; ++i) {
        read[i] += receive_until_close(readers[i]);
        close(readers[i]);
        EXPECT_TRUE(without_hit_age(read[i]) == written) << read[i].size() << " bytes of " << written.size();
    }
    EXPECT_EQ(1, requests_for(origin, "/slow"));

    ASSERT_TRUE(settled(file));
    struct stat status;
    ASSERT_TRUE(stat_of(file, status));
    bool expected = false;
    for (time_t t = before; t <= after; ++t)
        expected = expected || http_expiry(t, 7) == status.st_mtim.tv_sec;
    EXPECT_TRUE(expected) << "not seven days after the store, with the digit of http";
    const std::string bytes = read_file(file);
    stamp_fields stamp = stamp_of(status.st_mtim);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(stamp.field[i], u16_at(bytes, 380 + 2 * i)) << "field " << i << " of the header's stamp";
    EXPECT_EQ(static_cast<uint32_t>(1 + reader_count), u32_at(bytes, 376));
    EXPECT_EQ(reply, fetch(get(url("/slow")))) << "the object has not expired";
    EXPECT_EQ(1, requests_for(origin, "/slow"));
}

TEST_F(CacheStore, ObjectFileHoldsItsKeyHeaderAndBodyAndStatusCountsThem)
{
    counting_origin other;
    ASSERT_TRUE(start_origin(other, 8080));
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);

    struct stored {
        const char* name;
        counting_origin* origin;
        std::string scheme;  // as the client writes it, and so in the key
        std::string target;
        uint32_t port_field;
        int requests;
    } objects[] = {
        {"port 80", &origin, "http", "/layout/a.bin", 0, 3},
        {"port 8080, scheme in capitals", &other, "HTTP", "/b?x=1", 8080, 2},
    };
    for (const stored& o : objects) {
        SCOPED_TRACE(o.name);
        std::string reply = ok_reply(binary_bytes(5000, o.port_field));
        put_object(*o.origin, o.target, reply);
        std::string authority = "127.0.0.1";
        if (o.port_field != 0)
            authority.append(":").append(std::to_string(o.port_field));
        time_t before = clock_seconds();
        std::string passed;  // what the first client got, which the file holds and hits serve
        for (int i = 0; i < o.requests; ++i) {
            std::string received = reply_to(proxy_port, get(o.scheme + "://" + authority + o.target));
            EXPECT_EQ(reply, as_origin_sent(received));
            if (i > 0) {
                EXPECT_EQ(passed, without_hit_age(received)) << "a hit serves the head the first client got";
            }
            if (i == 0) {
                passed = received;
                ASSERT_TRUE(settled(cache_file(object_path("127.0.0.1", o.origin->port, o.target, o.scheme))));
            }
        }
        time_t after = clock_seconds();
        EXPECT_EQ(1, requests_for(*o.origin, o.target));

        std::string file = cache_file(object_path("127.0.0.1", o.origin->port, o.target, o.scheme));
        std::string bytes = read_file(file);
        ASSERT_EQ(header_size + passed.size(), bytes.size()) << file;
        EXPECT_EQ(o.scheme, text_at(bytes, 0, 8));
        EXPECT_EQ("127.0.0.1", text_at(bytes, 8, 64));
        EXPECT_EQ(o.target, text_at(bytes, 72, 300));
        EXPECT_EQ(o.port_field, u32_at(bytes, 372));
        EXPECT_EQ(static_cast<uint32_t>(o.requests), u32_at(bytes, 376)) << "1, and 1 more for every hit";
        EXPECT_EQ(passed, bytes.substr(header_size));

        struct stat status;
        ASSERT_TRUE(stat_of(file, status));
        EXPECT_EQ(0644u, status.st_mode & 0777);
        stamp_fields stamp = stamp_of(status.st_mtim);
        const char* field_names[] = {"year", "month", "day of week", "day", "hour", "minute", "second", "milliseconds"};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(stamp.field[i], u16_at(bytes, 380 + 2 * i)) << field_names[i];
        EXPECT_EQ(1, stamp.field[5] % 10) << "scheme digit of http";
        bool expected = false;
        for (time_t t = before; t <= after; ++t)
            expected = expected || http_expiry(t, 7) == status.st_mtim.tv_sec;
        EXPECT_TRUE(expected) << "not seven days after the store, by the 30-day calendar";
    }

    std::string status = status_after_stop();
    stop_origin(other);
    uint32_t sizes = 0;
    for (const stored& o : objects)
        sizes += static_cast<uint32_t>(read_file(cache_file(object_path("127.0.0.1", o.origin->port, o.target, o.scheme))).size());
    std::string expected(status_size, '\0');
    put_u32(expected, total_bytes, sizes);
    put_u32(expected, http_bytes, sizes);
    put_u32(expected, total_objects, 2);
    put_u32(expected, http_objects, 2);
    put_u32(expected, hits, 3);
    put_u32(expected, http_hits, 3);
    put_u32(expected, created, 2);
    put_u32(expected, http_created, 2);
    EXPECT_TRUE(expected == status) << "status.log differs";
    for (size_t offset = 0; offset < 72; offset += 4)
        EXPECT_EQ(u32_at(expected, offset), u32_at(status, offset)) << "offset " << offset;
}

// ---------------------------------------------------------------------------
// Garbage collection.

using CacheCollection = CacheTest;

// A prepared cache over its size of 1 MB: hundreds of objects of mixed expiry
// in several host directories, one of them being sent to a client that does
// not read. A new store starts the collection.
TEST_F(CacheCollection, DeletesEarliestExpiringDownTo85PercentAndSparesAnObjectBeingRead)
{
    struct prepared {
        std::string file;  // relative to the cache directory
        time_t stamp;
        uint32_t size;
        bool complete;
        int digit;
    };
    std::vector<prepared> files;
    const time_t now = time(nullptr);
    const time_t base = now / 600 * 600;
    const char* schemes[] = {"", "http", "ftp", "gopher"};
    std::filesystem::create_directories(cache_directory());

    // Objects an hour apart from 60 hours ago on, handed out in a scrambled
    // order over five host directories; the minute of each stamp carries its
    // scheme digit.
    const int fillers = 300;
    const std::string filler_body = binary_bytes(2600 - header_size);
    for (int i = 0; i < fillers; ++i) {
        int rank = (i * 7919) % fillers;
        int digit = rank % 7 == 0 ? 2 : rank % 11 == 0 ? 3 : 1;
        std::string host = "host" + std::to_string(i % 5);
        std::string path = "/object" + std::to_string(i);
        std::string file = host + ".dns/" + object_name("GET " + std::string(schemes[digit]) + "://" + host + ":80" + path);
        std::filesystem::create_directories(cache_directory() + host + ".dns");
        time_t stamp = base + (rank - 60) * 3600 + digit * 60;
        write_object(cache_file(file), schemes[digit], host, path, 80, stamp, filler_body);
        files.push_back({file, stamp, 2600, true, digit});
    }
    // A leftover of a store cut short: never counted, and gone after the start.
    std::string leftover = "host0.dns/" + object_name("GET http://host0:80/cut-short");
    write_object(cache_file(leftover), "http", "host0", "/cut-short", 80, base - 100 * 3600 + 60, filler_body,
                 object_kind::cut_short);
    files.push_back({leftover, base - 100 * 3600 + 60, 2600, false, 1});
    // The object being read expires ten hours from now: among those that go.
    const std::string big_body = ok_reply(binary_bytes(400000, 99));
    const std::string big = object_path("127.0.0.1", 80, "/big");
    std::filesystem::create_directories(cache_directory() + "127.0.0.1.dns");
    write_object(cache_file(big), "http", "127.0.0.1", "/big", 80, base + 10 * 3600 + 60 + 30, big_body);
    files.push_back({big, base + 10 * 3600 + 60 + 30, static_cast<uint32_t>(header_size + big_body.size()), true, 1});
    std::filesystem::create_directories(cache_directory() + "empty.dns");
    std::filesystem::create_directories(cache_directory() + "notes.dns");
    write_file(cache_directory() + "notes.dns/readme.txt", "not an object");
    // Links to objects outside, the earliest of all: never listed or deleted.
    const std::string outside = server.directory + "outside/";
    std::filesystem::create_directories(outside);
    write_object(outside + "linked.cch", "http", "outside", "/", 80, base - 200 * 3600 + 60, filler_body);
    write_object(outside + "directory.cch", "http", "outside", "/", 80, base - 200 * 3600 + 60, filler_body);
    ASSERT_EQ(0, symlink((outside + "linked.cch").c_str(), cache_file("host1.dns/linked.cch").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), cache_file("outside.dns").c_str()));

    std::string status(status_size, '\0');
    file_totals totals = complete_objects(cache_directory());
    for (size_t c = 0; c < 4; ++c) {
        put_u32(status, total_bytes + 4 * c, static_cast<uint32_t>(totals.bytes[c]));
        put_u32(status, total_objects + 4 * c, totals.objects[c]);
    }
    put_u32(status, hits, 17);
    put_u32(status, created, 301);
    put_u32(status, http_created, 250);
    status[600] = 'r';  // reserved bytes are written back as read
    write_file(cache_file("status.log"), status);
    ASSERT_GT(totals.bytes[0], 1048576u);

    config_record config = default_config();
    config.cache_size_mb = 1;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);
    const int idle_threads = thread_count(server.pid);

    // A client takes the first bytes of the big object and stops reading.
    int slow = send_request_slow_reader(get(url("/big")));
    ASSERT_GE(slow, 0);
    std::string slow_received = receive_bytes(slow, 1000);
    ASSERT_EQ(1000u, slow_received.size());
    ASSERT_EQ(1, server_opened(server.pid, cache_file(big))) << "the hit should still be streaming";

    // The new store waits at the origin until the collection is over, so
    // that it is neither counted nor deleted meanwhile.
    const std::string trigger_reply = ok_reply(binary_bytes(3000, 5));
    put_object(origin, "/trigger", trigger_reply, 100);
    int trigger = send_request(get(url("/trigger")));
    ASSERT_GE(trigger, 0);
    std::string trigger_received = receive_bytes(trigger, 100);
    ASSERT_EQ(100u, trigger_received.size());

    const double low_water = 0.85 * 1048576;
    ASSERT_TRUE(eventually([&] {
        std::string on_disk = read_file(cache_file("status.log"));
        return on_disk.size() == status_size && u32_at(on_disk, total_bytes) < low_water;
    })) << "the collection did not bring the total below 85 %";
    EXPECT_EQ(1, server_opened(server.pid, cache_file(big))) << "the hit ended before the collection";
    // The collection is over before the new store ends: that store would
    // take the total above the mark again and start another cycle.
    ASSERT_TRUE(eventually([&] { return thread_count(server.pid) == idle_threads + 2; }))
        << "the collection goes on";

    // Earliest stamp first; objects in use are passed over; the pass ends as
    // soon as the total is below the mark.
    std::sort(files.begin(), files.end(), [](const prepared& a, const prepared& b) { return a.stamp < b.stamp; });
    std::set<std::string> deleted;
    file_totals expected = totals;
    for (const prepared& f : files) {
        if (f.file != big) {
            deleted.insert(f.file);
            if (f.complete) {
                static const int column[] = {-1, 3, 2, 1};
                for (int c : {0, column[f.digit]}) {
                    expected.bytes[c] -= f.size;
                    --expected.objects[c];
                }
            }
        }
        if (expected.bytes[0] < low_water)
            break;
    }
    ASSERT_GT(deleted.size(), 100u);
    for (const prepared& f : files) {
        SCOPED_TRACE(f.file);
        EXPECT_EQ(deleted.count(f.file) == 0, file_exists(cache_file(f.file)));
    }
    EXPECT_FALSE(file_exists(cache_directory() + "empty.dns"));
    EXPECT_TRUE(file_exists(cache_directory() + "notes.dns/readme.txt"));
    EXPECT_TRUE(file_exists(outside + "linked.cch"));
    EXPECT_TRUE(file_exists(outside + "directory.cch"));
    EXPECT_TRUE(std::filesystem::is_symlink(cache_file("host1.dns/linked.cch")));
    EXPECT_TRUE(std::filesystem::is_symlink(cache_file("outside.dns")));

    release_object(origin, "/trigger");
    trigger_received += receive_until_close(trigger);
    close(trigger);
    EXPECT_TRUE(as_origin_sent(trigger_received) == trigger_reply);
    const std::string trigger_file = cache_file(object_path("127.0.0.1", 80, "/trigger"));
    ASSERT_TRUE(settled(trigger_file));
    slow_received += receive_until_close(slow);
    close(slow);
    EXPECT_TRUE(as_origin_sent(slow_received) == big_body) << slow_received.size() << " bytes of " << big_body.size();
    EXPECT_EQ(0, requests_for(origin, "/big"));

    status = status_after_stop();
    ASSERT_EQ(status_size, status.size());
    uint32_t trigger_size = static_cast<uint32_t>(header_size + trigger_received.size());  // stored as passed on
    EXPECT_EQ(expected.bytes[0] + trigger_size, u32_at(status, total_bytes));
    EXPECT_EQ(expected.bytes[1], u32_at(status, gopher_bytes));
    EXPECT_EQ(expected.bytes[2], u32_at(status, ftp_bytes));
    EXPECT_EQ(expected.bytes[3] + trigger_size, u32_at(status, http_bytes));
    EXPECT_EQ(expected.objects[0] + 1, u32_at(status, total_objects));
    EXPECT_EQ(expected.objects[1], u32_at(status, gopher_objects));
    EXPECT_EQ(expected.objects[2], u32_at(status, ftp_objects));
    EXPECT_EQ(expected.objects[3] + 1, u32_at(status, http_objects));
    EXPECT_EQ(18u, u32_at(status, hits));
    EXPECT_EQ(1u, u32_at(status, http_hits));
    EXPECT_EQ(302u, u32_at(status, created));
    EXPECT_EQ(251u, u32_at(status, http_created));
    EXPECT_EQ(1u, u32_at(status, garbage_count));
    EXPECT_EQ('r', status[600]);
    expect_counters_match_files(status, cache_directory());
}

// Counters above what is on disk (a file deleted by hand while the server
// runs): the collection deletes what it can, gives up, and the next store
// over the size starts another one.
TEST_F(CacheCollection, RunThatCannotReachTheMarkEndsAndTheNextStoreStartsAnother)
{
    std::filesystem::create_directories(cache_directory() + "old.dns");
    const time_t stamp = time(nullptr) / 600 * 600 + 3600 + 60;
    for (int i = 0; i < 3; ++i) {
        std::string path = "/old" + std::to_string(i);
        write_object(cache_file("old.dns/" + object_name("GET http://old:80" + path)), "http", "old", path, 80,
                     stamp, "body");
    }
    std::filesystem::create_directories(cache_directory() + "gone.dns");
    const std::string gone = cache_file("gone.dns/" + object_name("GET http://gone:80/"));
    write_object(gone, "http", "gone", "/", 80, stamp, "");
    ASSERT_EQ(0, truncate(gone.c_str(), 5 * 1048576));
    timespec times[2] = {{0, UTIME_OMIT}, {stamp, object_complete_mark_ns}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, gone.c_str(), times, 0));

    config_record config = default_config();
    config.cache_size_mb = 1;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);
    const int idle_threads = thread_count(server.pid);
    ASSERT_EQ(0, unlink(gone.c_str()));

    // Past the head, so that the object is created and waits.
    const size_t held = ok_reply("").size() + 2;
    put_object(origin, "/first", ok_reply("first"), held);
    int first = send_request(get(url("/first")));
    ASSERT_GE(first, 0);
    ASSERT_EQ(held, receive_bytes(first, held).size());
    // The second cycle finds the emptied directory, removes it and has
    // nothing it may delete; then only the held connection is left.
    ASSERT_TRUE(eventually([&] { return !file_exists(cache_directory() + "old.dns"); }));
    ASSERT_TRUE(eventually([&] { return thread_count(server.pid) == idle_threads + 1; }))
        << "the collection goes on";
    release_object(origin, "/first");
    receive_until_close(first);
    close(first);
    ASSERT_TRUE(settled(cache_file(object_path("127.0.0.1", 80, "/first"))));

    put_object(origin, "/second", ok_reply("second"));
    EXPECT_EQ(ok_reply("second"), fetch(get(url("/second"))));
    ASSERT_TRUE(settled(cache_file(object_path("127.0.0.1", 80, "/second"))));
    EXPECT_EQ(2u, u32_at(status_after_stop(), garbage_count));
}

// ---------------------------------------------------------------------------
// status.log at the start.

using CacheStatusFile = NetworkTest;

// The counters of a record: its first 32 bytes. The rest are the figures
// (hits, created, the collector's) and the reserved bytes.
constexpr size_t counters_size = 32;

std::string figures_of(const std::string& record)
{
    return record.size() == status_size ? record.substr(counters_size) : std::string(status_size - counters_size, '\0');
}

std::string rebuilt_line(const std::string& cache_directory)
{
    file_totals files = complete_objects(cache_directory);
    return "Warning; load_cache_status() : counters rebuilt from the cache directory: "
           + std::to_string(files.objects[0]) + " objects, " + std::to_string(files.bytes[0]) + " bytes\n";
}

TEST_F(CacheStatusFile, CountersAreRebuiltFromTheFilesWheneverTheyDisagree)
{
    // Two http objects and one gopher object as a previous run left them,
    // and a store that a crash cut short.
    auto plant_objects = [&](const std::string& cache) {
        const time_t stamp = time(nullptr) / 600 * 600 + 24 * 3600;
        std::filesystem::create_directories(cache + "example.com.dns");
        for (const char* path : {"/a", "/b"})
            write_object(cache + "example.com.dns/" + object_name(std::string("GET http://example.com:80") + path),
                         "http", "example.com", path, 80, stamp + 60, std::string(100, path[1]));
        write_object(cache + "example.com.dns/" + object_name("GET gopher://example.com:70/1"), "gopher",
                     "example.com", "/1", 70, stamp + 3 * 60, std::string(50, 'g'));
        write_object(cache + "example.com.dns/" + object_name("GET http://example.com:80/cut"), "http",
                     "example.com", "/cut", 80, stamp + 60, std::string(70, 'c'), object_kind::cut_short);
    };
    const std::string cache = server.directory + "Cache/";

    // What a previous run would have saved about those objects, with figures
    // of its own.
    std::string agreeing(status_size, '\0');
    {
        std::filesystem::create_directories(cache);
        plant_objects(cache);
        file_totals files = complete_objects(cache);
        for (size_t c = 0; c < 4; ++c) {
            put_u32(agreeing, total_bytes + 4 * c, static_cast<uint32_t>(files.bytes[c]));
            put_u32(agreeing, total_objects + 4 * c, files.objects[c]);
        }
        put_u32(agreeing, hits, 9);
        put_u32(agreeing, http_hits, 9);
        put_u32(agreeing, created, 3);
        put_u32(agreeing, garbage_count, 1);
        agreeing[651] = 'r';
    }
    std::string random_bytes(status_size, '\0');
    for (size_t i = 0; i < status_size; ++i)
        random_bytes[i] = static_cast<char>(i * 7 + 1);
    std::string sum_above_total = agreeing;
    put_u32(sum_above_total, total_bytes, u32_at(agreeing, http_bytes) - 1);
    const std::string truncated = agreeing.substr(0, 100);

    struct start_case {
        const char* name;
        const std::string* status;  // nullptr: no such file
        const std::string* backup;
        bool objects;
        const std::string* figures;  // nullptr: they start at zero
        bool rebuilt;                 // the error log says so
    };
    const std::string* none = nullptr;
    start_case cases[] = {
        {"new cache", none, none, false, none, false},
        {"agrees with the files", &agreeing, none, true, &agreeing, false},
        {"missing, backup agrees", none, &agreeing, true, &agreeing, false},
        {"missing, backup of other counters", none, &random_bytes, true, &random_bytes, true},
        {"missing, no backup, objects present", none, none, true, none, true},
        {"short, backup present", &truncated, &agreeing, true, &agreeing, false},
        {"short, no backup", &truncated, none, true, none, true},
        {"short, no backup, no objects", &truncated, &truncated, false, none, true},
        {"random bytes", &random_bytes, none, true, &random_bytes, true},
        {"a total below the sum of its schemes", &sum_above_total, none, true, &sum_above_total, true},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);
        if (c.status != nullptr)
            write_file(cache + "status.log", *c.status);
        if (c.backup != nullptr)
            write_file(cache + "status.log.bak", *c.backup);
        if (c.objects)
            plant_objects(cache);

        ASSERT_TRUE(start_server_process(server)) << read_file(cache + "error.log");
        EXPECT_FALSE(file_exists(cache + "example.com.dns/" + object_name("GET http://example.com:80/cut")))
            << "the leftover of a store cut short";
        EXPECT_EQ(c.rebuilt ? rebuilt_line(cache) : "", read_file(cache + "error.log"));
        EXPECT_EQ(0, stop_server_process(server));

        std::string status = read_file(cache + "status.log");
        expect_counters_match_files(status, cache);
        EXPECT_TRUE(figures_of(c.figures != nullptr ? *c.figures : std::string()) == figures_of(status))
            << "hits, created, the collector's figures and the reserved bytes";
        EXPECT_TRUE(status == read_file(cache + "status.log.bak")) << "status.log.bak";
    }
}

// ---------------------------------------------------------------------------
// A crash while storing.

using CacheCrash = CacheTest;

TEST_F(CacheCrash, ObjectCutShortByAKillIsFetchedAgainAfterTheRestart)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string whole = ok_reply(binary_bytes(20000, 3));
    put_object(origin, "/whole", whole);
    EXPECT_EQ(whole, fetch(get(url("/whole"))));
    ASSERT_TRUE(settled(file_of("/whole")));

    const std::string cut = ok_reply(binary_bytes(20000, 4));
    put_object(origin, "/cut", cut, 8000);
    int client = send_request(get(url("/cut")));
    ASSERT_GE(client, 0);
    const std::string cut_part = receive_passed_on(client, cut.substr(0, 8000));
    ASSERT_EQ(cut.substr(0, 8000), as_origin_sent(cut_part));
    ASSERT_TRUE(eventually([&] { return read_file(file_of("/cut")).size() == header_size + cut_part.size(); }));

    kill(server.pid, SIGKILL);
    int ignored;
    waitpid(server.pid, &ignored, 0);
    server.pid = -1;
    close(client);
    release_object(origin, "/cut");

    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    EXPECT_EQ(whole, fetch(get(url("/whole"))));
    EXPECT_EQ(1, requests_for(origin, "/whole"));

    put_object(origin, "/cut", ok_reply("complete this time"));
    EXPECT_EQ(ok_reply("complete this time"), fetch(get(url("/cut"))));
    EXPECT_EQ(2, requests_for(origin, "/cut"));
    ASSERT_TRUE(settled(file_of("/cut")));
    EXPECT_EQ(ok_reply("complete this time"), as_origin_sent(read_file(file_of("/cut")).substr(header_size)));
    EXPECT_EQ(ok_reply("complete this time"), fetch(get(url("/cut"))));
    EXPECT_EQ(2, requests_for(origin, "/cut"));

    // The kill lost the counters of the last save interval (the first
    // object's, most likely); the object cut short was never counted, so
    // replacing it takes nothing off.
    std::string status = status_after_stop();
    ASSERT_EQ(status_size, status.size());
    // Sizes as stored: the answers with the head the proxy passed on.
    uint32_t whole_size = static_cast<uint32_t>(read_file(file_of("/whole")).size());
    uint32_t cut_size = static_cast<uint32_t>(read_file(file_of("/cut")).size());
    uint32_t counted = u32_at(status, total_bytes);
    EXPECT_TRUE(counted == cut_size || counted == cut_size + whole_size) << counted;
}

// Killed within the 20 seconds between two saves of status.log: the
// counters of the stores since the last save are lost, and the start finds
// them again on disk. A replacement then takes off what is really there, and
// the next store finds no reason to collect.
TEST_F(CacheCrash, KillBeforeTheSaveThenAReplacementLeavesTheCountersTrue)
{
    config_record config = default_config();
    config.cache_size_mb = 1;
    ASSERT_TRUE(start_proxy(config)) << server_errors(server);
    // The saving thread saves once as it starts (its copy makes the backup);
    // the stores must come after that save, within the next interval.
    ASSERT_TRUE(eventually([&] { return file_exists(cache_file("status.log.bak")); }));
    const char* targets[] = {"/a", "/b", "/c"};
    for (const char* target : targets) {
        put_object(origin, target, ok_reply(std::string(20000, target[1])));
        EXPECT_EQ(ok_reply(std::string(20000, target[1])), fetch(get(url(target))));
        ASSERT_TRUE(settled(file_of(target)));
    }
    kill(server.pid, SIGKILL);
    int ignored;
    waitpid(server.pid, &ignored, 0);
    server.pid = -1;
    std::string saved = read_file(cache_file("status.log"));
    ASSERT_EQ(status_size, saved.size());
    ASSERT_EQ(0u, u32_at(saved, total_objects)) << "the stores were saved before the kill";

    ASSERT_TRUE(start_proxy(config)) << server_errors(server);
    EXPECT_EQ(rebuilt_line(cache_directory()), read_file(cache_file("error.log")));
    put_object(origin, "/a", ok_reply("a, shorter now"));
    EXPECT_EQ(ok_reply("a, shorter now"), fetch(get(url("/a"), "Pragma: no-cache\r\n")));
    ASSERT_TRUE(settled(file_of("/a")));
    put_object(origin, "/d", ok_reply("d"));
    EXPECT_EQ(ok_reply("d"), fetch(get(url("/d"))));
    ASSERT_TRUE(settled(file_of("/d")));

    for (const char* target : {"/a", "/b", "/c", "/d"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(file_exists(file_of(target)));
    }
    std::string status = status_after_stop();
    expect_counters_match_files(status, cache_directory());
    EXPECT_EQ(0u, u32_at(status, garbage_count));
}

// ---------------------------------------------------------------------------
// The completeness mark.

using CacheMarks = CacheTest;

TEST_F(CacheMarks, PermissionChangesKeepTheHitsAndAnOlderBuildsObjectsAreServed)
{
    // An object as an older build left it (group-readable, no mark), with
    // the status.log that counted it.
    const std::string older_reply = ok_reply("stored by an older build");
    const std::string older = file_of("/older");
    std::filesystem::create_directories(cache_directory() + "127.0.0.1.dns");
    write_object(older, "http", "127.0.0.1", "/older", 80, (time(nullptr) / 600 + 144) * 600 + 60, older_reply,
                 object_kind::finished_by_older_build);
    std::string counted(status_size, '\0');
    file_totals files = complete_objects(cache_directory());
    ASSERT_EQ(1u, files.objects[0]);
    for (size_t c = 0; c < 4; ++c) {
        put_u32(counted, total_bytes + 4 * c, static_cast<uint32_t>(files.bytes[c]));
        put_u32(counted, total_objects + 4 * c, files.objects[c]);
    }
    write_file(cache_file("status.log"), counted);

    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    EXPECT_EQ(older_reply, fetch(get(url("/older"))));
    put_object(origin, "/fresh", ok_reply("fresh"));
    EXPECT_EQ(ok_reply("fresh"), fetch(get(url("/fresh"))));
    ASSERT_TRUE(settled(file_of("/fresh")));
    EXPECT_EQ(0, stop_server_process(server));
    struct stat status;
    ASSERT_TRUE(stat_of(older, status));
    EXPECT_EQ(object_complete_mark_ns, status.st_mtim.tv_nsec % 1000000) << "the mark was given at the start";

    // A copy or restore that takes the permission bits away.
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(cache_directory()))
        fs::permissions(entry.path(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::remove);

    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    EXPECT_EQ("", read_file(cache_file("error.log"))) << "nothing to rebuild";
    EXPECT_EQ(older_reply, fetch(get(url("/older"))));
    EXPECT_EQ(ok_reply("fresh"), fetch(get(url("/fresh"))));
    EXPECT_EQ(0, requests_for(origin, "/older"));
    EXPECT_EQ(1, requests_for(origin, "/fresh"));
    std::string counters = status_after_stop();
    expect_counters_match_files(counters, cache_directory());
    EXPECT_EQ(3u, u32_at(counters, hits));
}

// ---------------------------------------------------------------------------
// Names that lead out of the cache.

using CacheLinks = CacheTest;

// Links planted where a host directory and an object file go, pointing at
// files of the test's own that look like complete objects: the store never
// reads, writes or deletes through them, and the request goes uncached.
TEST_F(CacheLinks, PlantedLinksAreLeftAloneAndTheRequestIsServedUncached)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string scratch = server.directory + "scratch/";
    std::filesystem::create_directories(scratch);
    struct planted {
        const char* name;
        std::string host;      // as the URL names it
        std::string link;      // in the cache directory
        std::string target;
        std::string scratch_file;
    } cases[] = {
        {"host directory", "localhost", "localhost.dns", scratch,
         scratch + object_name("GET http://localhost:80/via-directory")},
        {"object file", "127.0.0.1", object_path("127.0.0.1", 80, "/via-file"), scratch + "object.cch",
         scratch + "object.cch"},
    };
    const time_t stamp = (time(nullptr) / 600 + 144) * 600 + 60;
    std::filesystem::create_directories(cache_directory() + "127.0.0.1.dns");
    for (const planted& c : cases) {
        write_object(c.scratch_file, "http", c.host, "/", 80, stamp, ok_reply("the scratch file"));
        ASSERT_EQ(0, symlink(c.target.c_str(), cache_file(c.link).c_str()));
    }
    std::map<std::string, std::string> scratch_before;
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        scratch_before[entry.path()] = read_file(entry.path());

    for (int run = 0; run < 2; ++run) {
        for (const planted& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (run == 0 ? "" : ", after a restart"));
            std::string target = std::string("/via-") + (c.host == "localhost" ? "directory" : "file");
            put_object(origin, target, ok_reply("from the origin"));
            for (int i = 1; i <= 2; ++i) {
                EXPECT_EQ(ok_reply("from the origin"), fetch(get("http://" + c.host + target)));
                EXPECT_EQ(2 * run + i, requests_for(origin, target));
            }
            std::error_code failed;
            EXPECT_EQ(c.target, std::filesystem::read_symlink(cache_file(c.link), failed).string());
        }
        EXPECT_EQ(0, stop_server_process(server));
        if (run == 0) {
            ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
        }
    }

    std::map<std::string, std::string> scratch_after;
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        scratch_after[entry.path()] = read_file(entry.path());
    EXPECT_TRUE(scratch_before == scratch_after) << "a file outside the cache was written, added or deleted";
    for (const auto& [file, content] : scratch_before) {
        struct stat status;
        ASSERT_TRUE(stat_of(file, status));
        EXPECT_EQ(stamp, status.st_mtim.tv_sec) << file;
        EXPECT_EQ(1u, u32_at(content, 376)) << "no hit was counted in " << file;
    }
}

// A second blank before the URL made the host an absolute path, and other
// hosts name no directory of the cache: such requests get the bad-request
// page, their line shown as text, and nothing is fetched or stored.
TEST_F(CacheLinks, UrlsThatNameNoPlaceInTheCacheAreRefused)
{
    ASSERT_TRUE(start_proxy(default_config())) << server_errors(server);
    const std::string outside = server.directory + "outside";
    struct refused {
        std::string line;
        std::string shown;
    } cases[] = {
        {"GET a b://" + outside + " /z HTTP/1.0", "GET a b://" + outside + " /z HTTP/1.0"},
        {"GET a b:///x/y /z HTTP/1.0", "GET a b:///x/y /z HTTP/1.0"},
        {"GET http://../x HTTP/1.0", "GET http://../x HTTP/1.0"},
        {"GET http://.:80/x HTTP/1.0", "GET http://.:80/x HTTP/1.0"},
        {"GET http:///x HTTP/1.0", "GET http:///x HTTP/1.0"},
        {"GET http://user@/x HTTP/1.0", "GET http://user@/x HTTP/1.0"},
        {"GET http://a\x01<b>/ HTTP/1.0", "GET http://a?&lt;b&gt;/ HTTP/1.0"},
        {"GET ht\ttp://127.0.0.1/ HTTP/1.0", "GET ht?tp://127.0.0.1/ HTTP/1.0"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ("HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>Brimlode "
                  "can't serve the request<P><B>" + c.shown + "</B><P>because its URL has no valid scheme or host name.",
                  without_made_fields(reply_to(proxy_port, c.line + "\r\n\r\n")));
    }
    EXPECT_FALSE(file_exists(outside + ".dns"));
    for (const auto& entry : std::filesystem::directory_iterator(cache_directory()))
        EXPECT_NE(".dns", entry.path().extension()) << entry.path();
    std::lock_guard<std::mutex> guard(origin.lock);
    EXPECT_TRUE(origin.requests.empty());
}

}  // namespace
