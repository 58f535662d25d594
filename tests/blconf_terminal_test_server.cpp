// What BLConf's terminal commands write is what the real server reads: the
// port it listens on, the secrets it checks, the log it keeps.
#include "blconf_terminal_test_support.h"

#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <string>

namespace {

using BLConfServer = NetworkTest;

// Settings are written only by running BLConf as a user would; the server is started afterwards
// and must act on them.
TEST_F(BLConfServer, SettingsMadeWithTheCommandsAreTheServersAtItsNextStart)
{
    std::string blconf = install_blconf(server.directory);
    uint16_t port = free_port();
    ASSERT_NE(0, port);
    ASSERT_NE(proxy_port, port);
    // The new port must differ from the fixture's proxy_port, or the check that the old port is
    // silent proves nothing.
    program_result r = run_program(blconf, {"--set", "proxy_port=" + std::to_string(port), "log_access=yes",
                                            "admin_user=boss"});
    ASSERT_EQ(0, r.status) << r.err;
    // The password goes in on standard input, a pipe, followed by a newline.
    r = run_program(blconf, {"--admin-password"}, "s3cret\n");
    ASSERT_EQ(0, r.status) << r.err;

    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    // A refused connection here shows the server took its port from the written settings.
    int old_port = connect_to("127.0.0.1", proxy_port);
    EXPECT_LT(old_port, 0) << "still listening on " << proxy_port;
    if (old_port >= 0)
        close(old_port);

    std::string challenge = reply_to(port, "GET http://localhost/admin/status HTTP/1.0\r\n\r\n");
    // Without credentials the admin page must answer 401 with a Basic challenge at the very start
    // of the reply.
    EXPECT_EQ(0u, challenge.find("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic")) << challenge;
    std::string status = reply_to(port, "GET http://localhost/admin/status HTTP/1.0\r\nAuthorization: Basic " +
                                            base64("boss:s3cret") + "\r\n\r\n");
    EXPECT_EQ(0u, status.find("HTTP/1.0 200")) << status.substr(0, 200);

    EXPECT_EQ(0, stop_server_process(server));
    // The access log must hold the admin request once the server has stopped, showing
    // log_access=yes took effect.
    EXPECT_NE(std::string::npos, read_file(cache_file("access.log")).find("/admin/status"));
}

}  // namespace
