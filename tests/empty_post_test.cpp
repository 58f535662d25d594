// A POST whose body is empty, or whose length is not said, gets its answer:
// the proxy waits its second for a body and then passes on only what has
// come, instead of waiting for bytes that the client will never send.
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <string>

namespace {

const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

// The head as the origin saw it ends the request: no body came after it.
bool ends_with_head(const std::string& request)
{
    size_t end = request.find("\r\n\r\n");
    return end != std::string::npos && end + 4 == request.size();
}

class EmptyPost : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start_origin(origin));
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
        url = "http://127.0.0.1:" + std::to_string(origin.port) + "/";
    }

    void TearDown() override
    {
        NetworkTest::TearDown();
        stop_origin(origin);
    }

    scripted_origin origin;
    std::string url;
};

TEST_F(EmptyPost, CurlWithAnEmptyBodyGetsTheOriginsAnswer)
{
    if (find_program("curl").empty())
        GTEST_SKIP() << "needs curl (tools/install-deps installs it)";
    // curl's own limit only keeps a hanging proxy from hanging the test.
    const std::string output = server.directory + "curl.out";
    EXPECT_EQ(0, run_program_in(nullptr,
                                {"curl", "-s", "-S", "--max-time", "8", "--noproxy", "", "-x",
                                 "127.0.0.1:" + std::to_string(proxy_port), "-d", "", url},
                                output, 15000))
        << read_file(output);
    EXPECT_EQ("hello", read_file(output));
    std::string request = origin_request(origin, 0);
    EXPECT_EQ(0u, request.rfind("POST / HTTP/1.", 0)) << request;
    EXPECT_TRUE(ends_with_head(request)) << request;
}

TEST_F(EmptyPost, RawPostsWithoutABodyGetTheOriginsAnswer)
{
    struct post_case {
        const char* name;
        std::string request;
    };
    const post_case cases[] = {
        {"Content-Length: 0", "POST " + url + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
        {"no Content-Length, nothing after the head", "POST " + url + " HTTP/1.0\r\n\r\n"},
    };
    size_t connection = 0;
    for (const post_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client keeps its side open, as a browser waiting for the answer does.
        int s = connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, c.request));
        EXPECT_EQ(origin_hello, as_origin_sent(receive_until_close(s)));
        close(s);
        std::string request = origin_request(origin, connection++);
        EXPECT_EQ(0u, request.rfind("POST / HTTP/1.", 0)) << request;
        EXPECT_TRUE(ends_with_head(request)) << request;
    }
}

}  // namespace
