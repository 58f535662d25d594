/*
 * Keeps one sheet program per socket name and drives its start-up. run_sheet_program listens on
 * the named local socket. If another process holds the name, hand_over connects and ends this
 * start; a name nobody answers on is removed and listened on again. Each later connection brings
 * the sheet held in current_sheet forward. The file is then loaded, saved as a write test, loaded
 * again, and shown modally.
 */
#include "tool/sheet_start.h"

#include "tool/pages.h"
#include "tool/sheet.h"
#include "tool/sheet_dialup.h"
#include "tool/sheet_messages.h"

#include "config/config.h"
#include "platform/test_seams.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <string>

namespace {

// Set only around exec(); QPointer reads as null once the widget is gone, so the connection
// handler never reaches a destroyed sheet.
QPointer<QWidget> current_sheet;

// Restored when minimised, then to the front.
void bring_forward(QWidget* window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

// True when a first instance answered and was asked to come forward.
bool hand_over(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    // A failed connect within two seconds means nobody answers on the name, and the caller then
    // treats the name as stale.
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("forward\n");
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return true;
}

}  // namespace

QString instance_socket_name()
{
    const char* seam = seam_instance_socket();
    return seam ? QString::fromLocal8Bit(seam) : QStringLiteral("Brimlode Configuration");
}

QWidget* shown_sheet()
{
    return current_sheet;
}

int run_sheet_program(const char* program_dir)
{
    QString name = instance_socket_name();
    QLocalServer server;
    if (!server.listen(name)) {
        if (hand_over(name))
            return 0;
        // Left by a copy that ended without closing it.
        QLocalServer::removeServer(name);
        server.listen(name);
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        // The handler takes every pending connection and never reads the line sent; each socket is
        // deleted once its peer disconnects.
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QObject::deleteLater);
            if (current_sheet)
                bring_forward(current_sheet);
        }
    });

    dialup_entries dialup;
    dialup_probe(program_dir, &dialup);

    std::string path = std::string(program_dir) + "Brimlode.cfg";
    load_config_file(path.c_str(), program_dir);
    if (!save_config_file(path.c_str())) {
        show_message(nullptr, message_kind::error, "Error",
                     "Can't write configuration to registry.\n");
        dialup_unload(&dialup);
        return 1;
    }
    // The save left the secret texts inverted in memory.
    load_config_file(path.c_str(), program_dir);

    {
        configuration_sheet sheet(&dialup);
        // The lambda holds path by reference, which stays valid because the sheet is destroyed at
        // the end of this block, before path.
        sheet.save = [&path] { return save_config_file(path.c_str()); };
        current_sheet = &sheet;
        sheet.exec();
        current_sheet = nullptr;
    }
    dialup_unload(&dialup);
    return 0;
}
