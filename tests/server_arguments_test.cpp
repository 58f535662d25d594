// The server's command line: two questions answered without starting, and
// everything else refused, never silently ignored.
#include "blconf_terminal_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ServerArguments, HelpAndVersionAnswerWithoutStarting)
{
    // A run that started the server would not end by itself; the time-out
    // turns that into a failure.
    program_result help = run_program(BRIMLODE_BINARY, {"--help"}, "", 10000);
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("Usage: brimlode [--help | --version]\n"));
    EXPECT_NE(std::string::npos, help.out.find("BLConf --set proxy_port=8080"));
    EXPECT_EQ("", help.err);

    program_result version = run_program(BRIMLODE_BINARY, {"--version"}, "", 10000);
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("brimlode 1.2\n", version.out);
}

TEST(ServerArguments, AnyOtherArgumentIsRefusedWithTheUsage)
{
    const std::vector<std::string> cases[] = {
        {"-p", "8080"}, {"--port=8080"}, {"start"}, {"--help", "extra"}, {"--version", "--help"}, {""},
    };
    for (const auto& args : cases) {
        program_result r = run_program(BRIMLODE_BINARY, args, "", 10000);
        EXPECT_EQ(2, r.status) << args[0];
        EXPECT_EQ("", r.out) << args[0];
        EXPECT_EQ(0u, r.err.find("brimlode: unknown argument \"")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Usage: brimlode")) << args[0];
    }
    program_result r = run_program(BRIMLODE_BINARY, {"\x1b[31mred"}, "", 10000);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find("brimlode: unknown argument \"?[31mred\"\n")) << r.err;
}

}  // namespace
