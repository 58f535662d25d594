/*
 * Drops the stored GET objects that a request which may change its resource makes wrong: its own
 * path, and the same-origin paths its Location and Content-Location fields name.
 * invalidate_after_change filters by method and status. target_path resolves each field value to a
 * path on the request's host, and same_origin checks the authority of an absolute URL.
 * invalidate_path rebuilds the object path for a GET and hands it to cache_invalidate. A value
 * that cannot be resolved, or that does not fit its buffer, is skipped.
 */
#include "server/proxy/invalidation.h"

#include "server/cache/object_name.h"
#include "server/cache/object_store.h"
#include "server/core/text.h"
#include "server/http/request.h"
#include "server/http/response_head.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Compared with strcmp, which is case-sensitive, so a lower-case "get" is not found here and still
// invalidates.
constexpr const char* safe_methods[] = {"GET", "HEAD", "OPTIONS", "TRACE"};
constexpr const char* location_fields[] = {"Location", "Content-Location"};

// Longer paths are never stored (an object records at most 299 bytes).
constexpr size_t stored_path_limit = 300;

bool is_safe(const char* method)
{
    for (const char* safe : safe_methods)
        if (strcmp(method, safe) == 0)
            return true;
    return false;
}

void invalidate_path(const http_request* request, const char* path)
{
    // The key is always built for GET, since is_cacheable stores only GET answers. When
    // make_object_path fails, the cache is left untouched.
    char key[stored_path_limit + 512];
    char object_path[sizeof request->cache.file_name];
    if (make_object_path("GET", request->scheme, request->host, request->port, path, key, sizeof key, object_path,
                         sizeof object_path))
        cache_invalidate(object_path);
}

// The authority "host[:port]" of an absolute URL names the request's own
// host and port.
bool same_origin(const http_request* request, text_span authority)
{
    // An authority with userinfo (user@host) never matches, whatever host follows it.
    if (memchr(authority.text, '@', authority.length) != nullptr)
        return false;
    const char* colon = static_cast<const char*>(memchr(authority.text, ':', authority.length));
    size_t host_length = colon != nullptr ? static_cast<size_t>(colon - authority.text) : authority.length;
    // The whole host is compared without regard to case, so "Example.com:80" matches host
    // example.com, but "example.com.au" does not.
    if (host_length != strlen(request->host) || strncasecmp(authority.text, request->host, host_length) != 0)
        return false;
    int64_t port = default_port_of(request);
    if (colon != nullptr) {
        text_span digits = {colon + 1, authority.length - host_length - 1};
        // An empty port, as in "host:", keeps the scheme's default port.
        if (digits.length > 0 && !parse_decimal(digits, 65536, &port))
            return false;
    }
    return port == request->port;
}

// The path that a Location or Content-Location value names on the request's
// host, into path; false for another host or scheme, or one too long.
bool target_path(const http_request* request, text_span value, char* path, size_t size)
{
    // The fragment is the client's, never part of a stored URL.
    const char* hash = static_cast<const char*>(memchr(value.text, '#', value.length));
    if (hash != nullptr)
        value.length = static_cast<size_t>(hash - value.text);
    if (value.length == 0)
        return false;
    // A blank, a control character or DEL anywhere refuses the whole value instead of being
    // trimmed.
    for (size_t i = 0; i < value.length; ++i)
        if (static_cast<unsigned char>(value.text[i]) <= ' ' || value.text[i] == 0x7f)
            return false;

    text_span reference = value;
    const char* scheme_end = static_cast<const char*>(memchr(value.text, ':', value.length));
    const char* first_slash = static_cast<const char*>(memchr(value.text, '/', value.length));
    // A colon ends a scheme only before the first slash, so "a/b:c" is a relative path, not scheme
    // "a/b".
    bool has_scheme = scheme_end != nullptr && (first_slash == nullptr || scheme_end < first_slash);
    if (has_scheme) {
        size_t scheme_length = static_cast<size_t>(scheme_end - value.text);
        if (scheme_length != strlen(request->scheme) || strncasecmp(value.text, request->scheme, scheme_length) != 0)
            return false;
        reference = {scheme_end + 1, value.length - scheme_length - 1};
        // Only a URL of the request's own scheme with "//" qualifies, so "http:page" is refused.
        if (reference.length < 2 || reference.text[0] != '/' || reference.text[1] != '/')
            return false;
    }
    // A scheme-relative "//host/path" arrives here too, as does the rest of an absolute URL.
    if (reference.length >= 2 && reference.text[0] == '/' && reference.text[1] == '/') {
        const char* start = reference.text + 2;
        const char* end = reference.text + reference.length;
        const char* slash = start;
        while (slash < end && *slash != '/' && *slash != '?')
            ++slash;
        if (!same_origin(request, {start, static_cast<size_t>(slash - start)}))
            return false;
        // "//host" gives "/", "//host?x=1" gives "/?x=1", and "//host/a" gives "/a".
        int n = slash == end ? snprintf(path, size, "/")
                             : snprintf(path, size, "%s%.*s", *slash == '?' ? "/" : "", static_cast<int>(end - slash), slash);
        // snprintf returns the untruncated length, so when n >= size the path did not fit and is
        // refused.
        return n > 0 && static_cast<size_t>(n) < size;
    }
    int n = 0;
    if (reference.text[0] == '/') {
        n = snprintf(path, size, "%.*s", static_cast<int>(reference.length), reference.text);
    } else {
        // Relative to the directory of the request's path, its query left out.
        size_t directory = strcspn(request->path, "?");
        // For request path "/dir/page?q" and value "other": strcspn gives 9, backing up to after
        // the slash gives 5, and the result is "/dir/other".
        while (directory > 0 && request->path[directory - 1] != '/')
            --directory;
        n = snprintf(path, size, "%.*s%.*s", static_cast<int>(directory), request->path,
                     static_cast<int>(reference.length), reference.text);
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

void invalidate_after_change(const http_request* request, const response_head& head)
{
    // Only 2xx and 3xx answers count. Unknown methods invalidate, since only the four listed are
    // exempt.
    if (is_safe(request->method) || head.status_code < 200 || head.status_code >= 400)
        return;
    // The request's own path goes first, even when neither field is present.
    invalidate_path(request, request->path);
    for (const char* name : location_fields) {
        int i = find_field(head, name);
        if (i < 0)
            continue;
        // A longer path is never stored, so refusing one that does not fit loses nothing.
        char path[stored_path_limit];
        if (target_path(request, head.fields[i].value, path, sizeof path))
            invalidate_path(request, path);
    }
}
