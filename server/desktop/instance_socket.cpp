// The hand-over is one line each way: "forward" asks, "yes" or "no"
// answers. The asking side uses a plain socket, as it runs before any Qt
// application object exists.
#include "server/desktop/instance_socket.h"

#include "platform/test_seams.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int answer_wait_ms = 5000;
constexpr qint64 longest_request = 64;

// A connected socket to path, or -1 when nobody listens there.
int connect_to_path(const QString& path)
{
    QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(file.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, file.constData(), static_cast<size_t>(file.size()));
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int done;
    do
        done = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (done != 0 && errno == EINTR);
    if (done != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Another user's socket under the name (only possible in a shared
// temporary directory) is nobody's copy of ours.
bool peer_is_this_user(int s)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

}  // namespace

QString instance_socket_path()
{
    if (const char* seam = seam_desktop_socket())
        return QString::fromLocal8Bit(seam);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/')
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/Brimlode");
    return QDir::tempPath() + QStringLiteral("/Brimlode");
}

bool ask_copy_forward(const QString& path)
{
    int s = connect_to_path(path);
    if (s < 0)
        return false;
    if (!peer_is_this_user(s) || send(s, "forward\n", 8, MSG_NOSIGNAL) != 8) {
        close(s);
        return false;
    }
    std::string answer;
    bool busy = true;  // no answer in time: its window is held by the start
    for (;;) {
        pollfd wait{s, POLLIN, 0};
        int ready = poll(&wait, 1, answer_wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16];
        ssize_t got = recv(s, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            busy = false;  // it ended without an answer
            break;
        }
        answer.append(buffer, static_cast<size_t>(got));
        if (answer.find('\n') != std::string::npos || answer.size() > 8) {
            busy = false;
            break;
        }
    }
    close(s);
    return busy || answer == "yes\n";
}

bool listen_for_copies(QLocalServer& server, const QString& path)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(path))
        return true;
    if (server.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    int s = connect_to_path(path);
    if (s >= 0) {
        close(s);
        return false;
    }
    QLocalServer::removeServer(path);
    return server.listen(path);
}

void answer_copies(QLocalServer& server, std::function<bool()> come_forward)
{
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, come_forward] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A connection that asks nothing (a start checking whether the
            // name is alive) is let go.
            QTimer::singleShot(answer_wait_ms, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, come_forward] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > longest_request)
                        socket->abort();
                    return;
                }
                QByteArray request = socket->readLine(longest_request);
                bool forward = request == "forward\n" && come_forward();
                socket->write(forward ? "yes\n" : "no\n");
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
}
