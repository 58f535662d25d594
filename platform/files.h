// File operations that Windows has as single calls.
#pragma once

// Copies the file from over to: through a temporary file beside the target
// and a rename, so that a reader never sees half a copy. Without replace an
// existing target is kept and the copy fails. Only a regular file is copied,
// and no link is followed: a link at to is replaced, not written through.
// False with errno set on failure.
bool copy_file(const char* from, const char* to, bool replace);
