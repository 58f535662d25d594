// A client's request head, read byte by byte as the proxy reads it, then
// taken apart.
//
// The reader splits the URL on the way; shown back, the request line is the
// one the client sent. What the parser accepts has a path from "/" and a
// host that names a place in the cache, and every text of the record lies
// inside the head.
//
// Input: the bytes the client sends.
#include "server/http/request.h"

#include "config/config.h"

#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool within(const char* text, const http_request& request)
{
    return text >= request.request_head && text < request.request_head + request.head_capacity;
}

// Control characters show as "?", as the page that refuses a URL shows them.
std::string as_shown(std::string line)
{
    for (char& c : line)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return line;
}

void check_line_as_sent(const http_request& request, const std::string& sent)
{
    char shown[request_head_capacity];
    request_line_as_sent(&request, shown, sizeof shown);
    FUZZ_CHECK(strnlen(shown, sizeof shown) < sizeof shown);
    FUZZ_CHECK(as_shown(sent.substr(0, strlen(shown))) == shown);
}

void check_parsed(const http_request& request)
{
    for (const char* text : {request.method, request.version})
        FUZZ_CHECK(text != nullptr && within(text, request));
    FUZZ_CHECK(request.scheme != nullptr && request.host != nullptr && request.path != nullptr);
    FUZZ_CHECK(request.path[0] == '/');
    size_t host_length = strlen(request.host);
    FUZZ_CHECK(host_length > 0 && host_length <= host_name_limit);
    FUZZ_CHECK(strcmp(request.host, ".") != 0 && strcmp(request.host, "..") != 0);
    for (const char* c = request.host; *c != 0; ++c)
        FUZZ_CHECK(static_cast<unsigned char>(*c) > ' ' && *c != 0x7f && *c != '/' && *c != ':');
    FUZZ_CHECK(request.header_count >= 0 && request.header_count <= max_request_headers);
    for (int i = 0; i < request.header_count; ++i)
        FUZZ_CHECK(within(request.headers[i].name, request) && within(request.headers[i].value, request)
                   && strchr(request.headers[i].name, ':') == nullptr);
    FUZZ_CHECK(strnlen(request.cache.file_name, sizeof request.cache.file_name) < sizeof request.cache.file_name);
    // One framing of the body, never two: the relay must not pass on a
    // length beside chunks.
    FUZZ_CHECK(request.chunked_body == 0 || (request.content_length == -1 && strcmp(request.version, "HTTP/1.1") == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool configured = false;
    if (!configured) {
        // No file there: the defaults, with the cache on.
        load_config_file("/nonexistent/Brimlode.cfg", "/fuzz/program/");
        configured = true;
    }

    std::unique_ptr<http_request, void (*)(http_request*)> request(new_http_request(), delete_http_request);
    FUZZ_CHECK(request != nullptr);
    head_reader reader{};
    head_progress progress = head_progress::more;
    size_t used = 0;
    while (used < size && progress == head_progress::more)
        progress = feed_request_head(reader, request.get(), static_cast<char>(data[used++]));
    FUZZ_CHECK(reader.length >= 0 && reader.length < request->head_capacity);
    FUZZ_CHECK(reader.sent <= request_head_limit);
    FUZZ_CHECK(reader.split_length == 0 || (reader.split_at >= 0 && reader.split_at + reader.split_length <= reader.length));
    if (progress != head_progress::complete)
        return 0;
    FUZZ_CHECK(request->request_head[reader.length] == '\0');
    FUZZ_CHECK(memcmp(request->request_head + reader.length - 4, "\r\n\r\n", 4) == 0);
    request->split_at = static_cast<int16_t>(reader.split_at);
    request->split_length = static_cast<int16_t>(reader.split_length);

    std::string sent(reinterpret_cast<const char*>(data), used);
    sent = sent.substr(0, sent.find('\r'));
    check_line_as_sent(*request, sent);

    if (parse_request(request.get()))
        check_parsed(*request);
    else if (request->connection.error_code == error_bad_url)
        check_line_as_sent(*request, sent);
    return 0;
}
