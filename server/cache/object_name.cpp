/*
 * Turns a request key into a fixed-length hex name, so the file name never carries the URL itself.
 */
#include "server/cache/object_name.h"

#include <md5.h>

#include <cstdint>
#include <cstdio>

void object_digest(const char* key, size_t length, char* out)
{
    MD5_CTX context;
    uint8_t digest[16];
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(key), length);
    MD5Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first: byte 0xa5 becomes "a5".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[object_digest_length] = 0;
}

bool make_object_path(const char* method, const char* scheme, const char* host, int port,
                      const char* path, char* scratch, size_t scratch_size, char* out,
                      size_t out_size)
{
    int key_length = snprintf(scratch, scratch_size, "%s %s://%s:%d%s", method, scheme, host, port, path);
    if (key_length < 0 || static_cast<size_t>(key_length) >= scratch_size)
        return false;
    char digest[object_digest_length + 1];
    object_digest(scratch, static_cast<size_t>(key_length), digest);
    int n = snprintf(out, out_size, "%s.dns/%s.cch", host, digest);
    // A host long enough to truncate out gives false rather than a partial path.
    return n > 0 && static_cast<size_t>(n) < out_size;
}
