/*
 * Builds the target, cache and status paths from typed text and works on directory trees through
 * descriptors. walk_tree is the shared walker: it removes or re-owns each entry below an open
 * directory and opens each subdirectory relative to its parent without following links.
 * remove_directory_tree and give_directory_tree open the top and hand its descriptor to walk_tree.
 * write_whole_file replaces a file with a temporary file and a rename.
 */
#include "setup/directories.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a walk does to each entry of a tree.
struct tree_action {
    // When true, each entry is unlinked after its contents; when false, each is chowned to uid and
    // gid.
    bool remove;   // else give it to the user
    unsigned uid;
    unsigned gid;
};

// Walks the entries below directory_fd (taken over) without ever following
// a link: removes each, deepest first, or gives it to the user. The first
// failure ends the walk; error: its errno.
bool walk_tree(int directory_fd, const tree_action& action, int& error)
{
    // On success the DIR owns the descriptor and closedir closes it; on failure it is closed here,
    // so the descriptor is consumed either way.
    DIR* listing = fdopendir(directory_fd);
    if (!listing) {
        error = errno;
        close(directory_fd);
        return false;
    }
    bool done = true;
    // errno is cleared before each readdir, so a null return with errno still zero means the end
    // of the listing, not a failure.
    errno = 0;
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        int at = dirfd(listing);
        struct stat status {};
        // The owner changes before the stat, without following links, so a link is re-owned itself
        // and the stat then sees it as a link, not as a directory.
        if ((!action.remove && fchownat(at, name, action.uid, action.gid, AT_SYMLINK_NOFOLLOW) != 0) ||
            fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            done = false;
            break;
        }
        bool directory = S_ISDIR(status.st_mode);
        if (directory) {
            // O_NOFOLLOW refuses a name replaced by a link since the stat; the recursion empties
            // the subtree before unlinkat below removes the directory.
            int child = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                error = errno;
            if (child < 0 || !walk_tree(child, action, error)) {
                done = false;
                break;
            }
        }
        if (action.remove && unlinkat(at, name, directory ? AT_REMOVEDIR : 0) != 0) {
            error = errno;
            done = false;
            break;
        }
        errno = 0;
    }
    if (done && errno != 0) {
        error = errno;
        done = false;
    }
    closedir(listing);
    return done;
}

}  // namespace

std::string target_directory_of(const std::string& typed)
{
    // Only leading white space is removed: " /srv/proxy" becomes "/srv/proxy/", while a trailing
    // blank stays.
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

bool has_control_character(const std::string& path)
{
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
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
    // The search starts at 1 so the root is never made; for "/srv/proxy/" this makes "/srv" and
    // then "/srv/proxy".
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
    int error = 0;
    // The top is removed only after walk_tree has emptied it.
    return walk_tree(directory_fd, {true, 0, 0}, error) && rmdir(path.c_str()) == 0;
}

bool give_directory_tree(const std::string& path, unsigned uid, unsigned gid, unsigned top_mode, int& error)
{
    int directory_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd < 0) {
        error = errno;
        return false;
    }
    // Only the top gets top_mode; entries below keep their modes and only change owner.
    if (fchown(directory_fd, uid, gid) != 0 || fchmod(directory_fd, top_mode) != 0) {
        error = errno;
        close(directory_fd);
        return false;
    }
    return walk_tree(directory_fd, {false, uid, gid}, error);
}

bool write_whole_file(const std::string& path, const void* bytes, size_t size, mode_t mode, int& error)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX in place and creates the file with mode 0600, which fchmod
    // below changes to mode.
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
        // A write that takes nothing is reported as ENOSPC, so the loop cannot spin.
        if (wrote <= 0) {
            error = wrote < 0 ? errno : ENOSPC;
            written = false;
            break;
        }
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
    // fsync before the rename puts the data on disk before the name points at it.
    if (written && (fchmod(fd, mode) != 0 || fsync(fd) != 0)) {
        error = errno;
        written = false;
    }
    // A close error counts only when nothing failed earlier, so error keeps the first cause.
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
    // A link to a directory fails is_directory, so both it and a plain file give ENOTDIR.
    if (mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && is_directory(path)))
        return true;
    error = errno == EEXIST ? ENOTDIR : errno;
    return false;
}

