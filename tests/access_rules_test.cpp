// The allow and deny lists.
#include "config/config.h"
#include "server/proxy/access_rules.h"
#include "server/http/request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

bool allowed(const char* scheme, const char* host, const char* path)
{
    auto connection = std::unique_ptr<http_request>(new_http_request());
    connection->scheme = const_cast<char*>(scheme);
    connection->host = const_cast<char*>(host);
    connection->path = const_cast<char*>(path);
    return is_request_allowed(connection.get());
}

void set_rules(bool enabled, bool deny, const std::vector<const char*>& patterns)
{
    load_config_file("/nonexistent/Brimlode.cfg", "/nonexistent/");
    config_record& config = get_config();
    config.access_enabled = enabled;
    config.access_deny = deny;
    config.access_rule_count = static_cast<uint32_t>(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
        snprintf(access_rules()[i].url_pattern, sizeof access_rules()[i].url_pattern, "%s", patterns[i]);
}

TEST(AccessRules, AllowAndDenyLists)
{
    struct case_ {
        bool enabled, deny;
        std::vector<const char*> patterns;
        const char *scheme, *host, *path;
        bool allowed;
    } cases[] = {
        {true, false, {"example.com"}, "http", "www.example.com", "/", true},
        {true, false, {"example.com"}, "http", "other.org", "/", false},
        {true, false, {"example.com"}, "http", "proxy", "/admin", false},
        {true, true, {"games"}, "http", "games.net", "/", false},
        {true, true, {"games"}, "ftp", "host", "/pub/games/", false},
        {true, true, {"games"}, "http", "GAMES.net", "/", true},
        {true, true, {"games"}, "http", "host", "/", true},
        // The URL is matched without its port.
        {true, false, {"host:8080"}, "http", "host", "/", false},
        {true, true, {"host:8080"}, "http", "host", "/", true},
        // The first matching pattern decides; an empty one matches everything.
        {true, false, {""}, "gopher", "any", "/1", true},
        {true, true, {""}, "http", "any", "/", false},
        {true, false, {"http://a/"}, "http", "a", "/x", true},
        // Without restriction, or without patterns, everything goes.
        {false, false, {"nothing"}, "http", "host", "/", true},
        {true, false, {}, "http", "host", "/", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.deny ? "deny " : "allow ") << c.scheme << "://" << c.host << c.path);
        set_rules(c.enabled, c.deny, c.patterns);
        EXPECT_EQ(c.allowed, allowed(c.scheme, c.host, c.path));
    }

    // A pattern at the end of the longest URL a request line can carry
    // still decides, and a URL longer than any request line is refused.
    std::string path = "/" + std::string(8150, 'a');
    set_rules(true, true, {"games"});
    EXPECT_FALSE(allowed("http", "host", (path + "games").c_str()));
    EXPECT_TRUE(allowed("http", "host", path.c_str()));
    set_rules(true, true, {"nothing"});
    EXPECT_FALSE(allowed("http", "host", (path + std::string(300, 'b')).c_str()));
}

}  // namespace
