// Names of cache object files.
//
// An object is known by its key "METHOD scheme://host:port/path"; its file is
// "host.dns/" followed by the MD5 digest of the key in 32 lower-case hex
// digits and ".cch", in the cache directory.
#pragma once

#include <cstddef>

constexpr int object_digest_length = 32;

// The digest of key in hex, into out (33 bytes with its terminator).
void object_digest(const char* key, size_t length, char* out);

// "host.dns/<digest>.cch" for the key made of the parts, into out; the key
// is composed in scratch. False when either buffer is too small.
bool make_object_path(const char* method, const char* scheme, const char* host, int port,
                      const char* path, char* scratch, size_t scratch_size, char* out,
                      size_t out_size);
