// The answers the server makes itself, as clients receive them through the
// real program: a page of the proxy and an administration page through curl,
// a Gopher gateway's document and its stored copy through a plain socket.
#include "tests/support/far_network.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_gopher.h"
#include "tests/support/server_process.h"
#include "tests/support/test_ports.h"

#include <string>

namespace {

class MadeHeads : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start_gopher(gopher));
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    void TearDown() override
    {
        NetworkTest::TearDown();
        stop_gopher(gopher);
    }

    // What curl received through the proxy, head included as it came.
    std::string curl_head_and_body(const std::string& url)
    {
        const std::string output = server.directory + "curl" + std::to_string(++runs) + ".out";
        EXPECT_EQ(0, run_program_in(nullptr,
                                    {"curl", "-s", "-S", "-i", "--max-time", "8", "--noproxy", "", "-x",
                                     "127.0.0.1:" + std::to_string(proxy_port), url},
                                    output, 15000))
            << read_file(output);
        return read_file(output);
    }

    scripted_gopher gopher;
    int runs = 0;
};

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(MadeHeads, ProxyAdminAndGatewayAnswersCarryDateAndConnectionClose)
{
    if (find_program("curl").empty())
        GTEST_SKIP() << "needs curl (tools/install-deps installs it)";
    uint16_t closed = free_port();
    ASSERT_NE(0, closed);

    std::string refused = without_made_fields(curl_head_and_body("http://127.0.0.1:" + std::to_string(closed) + "/"));
    EXPECT_TRUE(starts_with(refused, "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2>")) << refused;

    std::string menu = without_made_fields(curl_head_and_body("http://127.0.0.1/admin"));
    EXPECT_TRUE(starts_with(menu, "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n<BODY BACKGROUND=")) << menu;

    script_reply(gopher, "/doc\r\n", "plain words\r\n");
    const std::string request =
        "GET gopher://127.0.0.1:" + std::to_string(gopher.port) + "/0/doc HTTP/1.0\r\n\r\n";
    const std::string document = "HTTP/1.0 200 \r\nContent-Type: text/plain\r\n\r\nplain words\r\n";
    EXPECT_EQ(document, without_made_fields(reply_to(proxy_port, request)));
    // The stored copy keeps the Date it was made with, gets its age, and says
    // once that the connection closes.
    EXPECT_EQ(document, without_served_copy_fields(reply_to(proxy_port, request)));
    EXPECT_EQ(1u, gopher_answered(gopher));
}

}  // namespace
