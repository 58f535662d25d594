// Compressing the distribution's files into the SZDD format, which the
// installer expands.
#pragma once

#include <string>

struct CompressResult {
    bool ok = false;
    std::string error;  // what went wrong; empty on success
};

// Writes source compressed to destination. last_character goes into the
// header: the character of the original name that the compressed file's
// name replaces (0 when there is none). A failure leaves no destination.
CompressResult szdd_compress_file(const std::string& source, const std::string& destination,
                                  unsigned char last_character);
