#include "setup/directories.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool remove_entries(int directory_fd)
{
    DIR* listing = fdopendir(directory_fd);
    if (!listing) {
        close(directory_fd);
        return false;
    }
    bool removed = true;
    errno = 0;
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {};
        if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !remove_entries(child) || unlinkat(dirfd(listing), name, AT_REMOVEDIR) != 0) {
                removed = false;
                break;
            }
        } else if (unlinkat(dirfd(listing), name, 0) != 0) {
            removed = false;
            break;
        }
        errno = 0;
    }
    if (removed && errno != 0)
        removed = false;
    closedir(listing);
    return removed;
}

bool give_entries(int directory_fd, unsigned uid, unsigned gid, int& error)
{
    DIR* listing = fdopendir(directory_fd);
    if (!listing) {
        error = errno;
        close(directory_fd);
        return false;
    }
    bool given = true;
    errno = 0;
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {};
        if (fchownat(dirfd(listing), name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            given = false;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                error = errno;
            if (child < 0 || !give_entries(child, uid, gid, error)) {
                given = false;
                break;
            }
        }
        errno = 0;
    }
    if (given && errno != 0) {
        error = errno;
        given = false;
    }
    closedir(listing);
    return given;
}

}  // namespace

std::string target_directory_of(const std::string& typed)
{
    size_t start = typed.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos)
        return {};
    std::string target = typed.substr(start);
    if (target.back() != '/')
        target += '/';
    return target;
}

std::string cache_directory_of(const std::string& target)
{
    return target + "Cache";
}

std::string status_file_of(const std::string& cache_directory)
{
    return cache_directory + "/status.log";
}

bool is_directory(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool create_target_directory(const std::string& target)
{
    if (target.size() < 4)
        return false;
    for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1)) {
        std::string part = target.substr(0, slash);
        if (mkdir(part.c_str(), 0755) == 0)
            continue;
        if (errno != EEXIST)
            return false;
        // An existing directory, or a link to one made by the administrator.
        struct stat status {};
        if (stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

bool remove_directory_tree(const std::string& path)
{
    int directory_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd < 0)
        return false;
    return remove_entries(directory_fd) && rmdir(path.c_str()) == 0;
}

bool give_directory_tree(const std::string& path, unsigned uid, unsigned gid, unsigned top_mode, int& error)
{
    int directory_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd < 0) {
        error = errno;
        return false;
    }
    if (fchown(directory_fd, uid, gid) != 0 || fchmod(directory_fd, top_mode) != 0) {
        error = errno;
        close(directory_fd);
        return false;
    }
    return give_entries(directory_fd, uid, gid, error);
}

bool write_whole_file(const std::string& path, const void* bytes, size_t size, mode_t mode, int& error)
{
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    size_t left = size;
    bool written = true;
    while (left > 0) {
        ssize_t wrote = write(fd, next, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : ENOSPC;
            written = false;
            break;
        }
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
    if (written && (fchmod(fd, mode) != 0 || fsync(fd) != 0)) {
        error = errno;
        written = false;
    }
    if (close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (!written)
        unlink(temporary.c_str());
    return written;
}

bool make_directory(const std::string& path, mode_t mode, int& error)
{
    if (mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && is_directory(path)))
        return true;
    error = errno == EEXIST ? ENOTDIR : errno;
    return false;
}

