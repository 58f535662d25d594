/*
 * Copies a regular file into a temporary named after the target and the process id, then renames
 * it onto the target: over it with replace, else only when no file has that name. On any failure
 * the temporary is removed and errno holds the first error met.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool copy_contents(int from, int to)
{
    char buffer[65536];
    for (;;) {
        // Read and write retry on EINTR; a short write goes on from where it stopped, and a write
        // of zero bytes is a failure so the loop cannot spin.
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

}  // namespace

bool copy_file(const char* from, const char* to, bool replace)
{
    char temporary[4096];
    if (snprintf(temporary, sizeof temporary, "%s.copy-%d", to, static_cast<int>(getpid()))
        >= static_cast<int>(sizeof temporary)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; fstat then refuses anything
    // but a regular file.
    int source = open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return false;
    struct stat status;
    if (fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(source);
        errno = EACCES;
        return false;
    }
    // A name left by an earlier copy (or put there) is never written through.
    unlink(temporary);
    int target = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (target < 0) {
        int error = errno;
        close(source);
        errno = error;
        return false;
    }
    bool copied = copy_contents(source, target);
    int error = errno;
    close(source);
    // A close of the target can report a write error; it is taken only when the copy had
    // succeeded, so an earlier errno is kept.
    if (close(target) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (copied) {
        copied = replace ? rename(temporary, to) == 0
                         : renameat2(AT_FDCWD, temporary, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
        error = errno;
    }
    if (!copied) {
        unlink(temporary);
        errno = error;
    }
    return copied;
}
