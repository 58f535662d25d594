/*
 * Creates the directory if needed, opens it and takes a non-blocking exclusive flock on that
 * descriptor, which stays open as the lock.
 */
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

directory_lock_result lock_directory(const char* path, int* descriptor)
{
    *descriptor = -1;
    if (mkdir(path, 0755) != 0 && errno != EEXIST)
        return directory_lock_result::failed;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return directory_lock_result::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close can change errno, which the caller reads on failure, so it is saved and restored.
        int error = errno;
        close(fd);
        errno = error;
        return error == EWOULDBLOCK ? directory_lock_result::in_use : directory_lock_result::failed;
    }
    *descriptor = fd;
    return directory_lock_result::locked;
}

void unlock_directory(int* descriptor)
{
    if (*descriptor >= 0)
        close(*descriptor);
    *descriptor = -1;
}
