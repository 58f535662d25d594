// Base of the tests that run the server: skips when the process could not
// enter its private network, and gives each test a program directory.
#pragma once

#include "tests/support/private_network.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <string>

class NetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!enter_private_network())
            GTEST_SKIP() << "needs a private network namespace (run as root)";
        server.directory = make_program_directory();
        ASSERT_FALSE(server.directory.empty());
    }

    void TearDown() override
    {
        if (server.pid > 0)
            stop_server_process(server);
        // Kept after a failure, for a look at its logs.
        if (!HasFailure())
            remove_program_directory(server.directory);
    }

    std::string cache_file(const std::string& name) const
    {
        return server.directory + "Cache/" + name;
    }

    server_process server;
};
