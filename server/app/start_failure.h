// Why the server did not start, in the words of the status window, for the
// faces that write it as text: the console and the service's journal.
#pragma once

#include "server/app/server.h"

#include <cstddef>

// The text for a start_server() that did not answer started, naming the
// cache directory or its error.log; several lines, no final newline.
void start_failure_text(start_result result, char* buffer, size_t size);

// Root must not start the server on a cache directory that belongs to
// another user (the service's): the files it made there would be root's,
// and the service could no longer write its own cache. True, with the text
// that says so in buffer, when this process is root and the program
// directory's Cache/ belongs to someone else; nothing is created or changed.
bool refuse_foreign_cache(char* buffer, size_t size);
