/*
 * Tells whether a local display answers by connecting a Unix stream socket to where its server
 * listens and closing it at once. Both entries work out a socket name and pass it to
 * unix_socket_answers, whose successful connect is the only yes for a local display.
 */
#include "server/desktop/display_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// name may begin with '@': the abstract namespace, where X servers listen too.
bool unix_socket_answers(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave at least one zeroed byte in sun_path, which ends a path name, since the
    // path form connects with the full structure's length.
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // For the abstract form the leading '@' becomes the zero byte, and the length counts only the
    // name's bytes.
    if (name[0] == '@')
        address.sun_path[0] = 0;
    else
        length = sizeof address;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool answered = connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(s);
    return answered;
}

}  // namespace

bool x11_display_answers(const char* display)
{
    std::string text = display;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    // A host that is not empty, not "unix" and not a path is a network display, taken to answer
    // untried.
    if (!host.empty() && host != "unix" && host[0] != '/')
        return true;
    // The display number, without a screen after it.
    std::string number = text.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // ":0.1" gives "0"; anything but one to six digits is refused.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6)
        return false;
    if (host.size() > 1 && host[0] == '/')
        return unix_socket_answers(host);
    std::string path = "/tmp/.X11-unix/X" + number;
    // The abstract socket is tried before the file.
    return unix_socket_answers("@" + path) || unix_socket_answers(path);
}

bool wayland_display_answers(const char* display)
{
    if (display[0] == '/')
        return unix_socket_answers(display);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == 0)
        return false;
    return unix_socket_answers(std::string(runtime) + "/" + display);
}
