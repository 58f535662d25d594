/*
 * Moves the process into its own network namespace once and remembers the outcome. A plain unshare
 * is tried first; failing that, a user namespace maps the caller's ids to root. The loopback
 * interface, which starts down in a new namespace, is then raised.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool write_text(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    return written;
}

// Without root, a user namespace in which we are root may still allow a
// network namespace of our own.
bool enter_as_unprivileged_user()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    char map[64];
    // An unprivileged process must deny setgroups before it may write gid_map; this result is not
    // checked, and a failure shows in the gid_map write.
    write_text("/proc/self/setgroups", "deny");
    // Maps id 0 inside to the caller's id outside, one id wide: uid 1000 gives "0 1000 1".
    snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
    if (!write_text("/proc/self/uid_map", map))
        return false;
    snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
    return write_text("/proc/self/gid_map", map);
}

bool bring_loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // Reading the flags first means only the up and running bits are added to those already
        // set.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    close(s);
    return up;
}

}  // namespace

bool enter_private_network()
{
    // -1 means not tried yet; after the first call every later call returns the same result.
    static int entered = -1;
    if (entered < 0) {
        // A plain unshare of the network needs privilege, so the user-namespace route serves
        // callers without it.
        bool inside = unshare(CLONE_NEWNET) == 0 || enter_as_unprivileged_user();
        entered = inside && bring_loopback_up() ? 1 : 0;
    }
    return entered == 1;
}
