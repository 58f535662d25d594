// Expanding the distribution's files: a file in the SZDD format is expanded,
// any other file is copied as it is.
#pragma once

#include <string>

struct ExpandResult {
    bool ok = false;
    bool was_compressed = false;  // the source started with the SZDD header
    std::string error;            // what went wrong, for the user; empty on success
};

// Writes the expanded or copied source to destination. The destination
// appears only when the whole file was written: it is built under a
// temporary name beside it and renamed at the end, so that a failure leaves
// nothing half written and an existing file in use is replaced, not changed.
// Memory stays bounded whatever the file's size. The destination gets mode,
// or the source's permissions when mode is negative.
ExpandResult expand_or_copy(const std::string& source, const std::string& destination, int mode = -1);
