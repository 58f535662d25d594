// Names of cache object files, without a server: the digest must be RFC 1321
// MD5 exactly, or every cache written by another build is lost; the key keeps
// the letter case the client used; a name that does not fit is refused rather
// than cut.
#include "server/cache/object_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CacheObjectName, DigestIsRfc1321Md5InLowerCaseHex)
{
    // The test suite of RFC 1321, appendix A.5.
    struct vector {
        const char* text;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const vector& v : vectors) {
        SCOPED_TRACE(v.text);
        char out[object_digest_length + 1];
        memset(out, 'x', sizeof out);
        object_digest(v.text, strlen(v.text), out);
        EXPECT_STREQ(v.digest, out);
    }
}

TEST(CacheObjectName, PathIsHostDirectoryAndDigestOfTheWholeKey)
{
    char scratch[1024];
    char out[260];
    struct path_case {
        const char* method;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* key;
    } cases[] = {
        {"GET", "http", "www.example.com", 80, "/index.html", "GET http://www.example.com:80/index.html"},
        {"GET", "HTTP", "www.example.com", 80, "/index.html", "GET HTTP://www.example.com:80/index.html"},
        {"GET", "ftp", "Files.Example.com", 21, "/pub/", "GET ftp://Files.Example.com:21/pub/"},
        {"POST", "http", "h", 8080, "/", "POST http://h:8080/"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.key);
        char digest[object_digest_length + 1];
        object_digest(c.key, strlen(c.key), digest);
        ASSERT_TRUE(make_object_path(c.method, c.scheme, c.host, c.port, c.path, scratch, sizeof scratch,
                                     out, sizeof out));
        EXPECT_EQ(std::string(c.host) + ".dns/" + digest + ".cch", out);
        EXPECT_STREQ(c.key, scratch);
    }
}

TEST(CacheObjectName, NamesThatDoNotFitAreRefused)
{
    // A host of 214 characters makes a path of 255: the longest the parser lets through.
    const std::string host(214, 'h');
    const size_t path_length = host.size() + strlen(".dns/") + object_digest_length + strlen(".cch");
    ASSERT_EQ(255u, path_length);
    char scratch[1024];
    char out[260];
    EXPECT_TRUE(make_object_path("GET", "http", host.c_str(), 80, "/", scratch, sizeof scratch, out,
                                 path_length + 1));
    EXPECT_EQ(path_length, strlen(out));
    EXPECT_FALSE(make_object_path("GET", "http", host.c_str(), 80, "/", scratch, sizeof scratch, out,
                                  path_length));

    const std::string key = "GET http://" + host + ":80/";
    EXPECT_TRUE(make_object_path("GET", "http", host.c_str(), 80, "/", scratch, key.size() + 1, out, sizeof out));
    EXPECT_FALSE(make_object_path("GET", "http", host.c_str(), 80, "/", scratch, key.size(), out, sizeof out));
}

}  // namespace
