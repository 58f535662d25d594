// One desktop copy per session. The first copy listens on a local socket
// named "Brimlode" while its window has that plain title; a second start
// asks it to come forward and ends. After a failed start the title says
// so, the first stops listening, and a new start is not diverted to it.
#pragma once

#include <QString>

#include <functional>

class QLocalServer;

// "Brimlode" in the session's runtime directory (XDG_RUNTIME_DIR, which
// only this user may write), else in the temporary directory.
QString instance_socket_path();

// The second start's side: true when a copy of this user at path was asked
// to come forward and did, or is busy starting and will once it is done.
bool ask_copy_forward(const QString& path);

// The first copy's side: takes the name, removing a socket file that a copy
// which ended without closing it left behind. False while another copy
// holds it.
bool listen_for_copies(QLocalServer& server, const QString& path);
// Answers each request with come_forward(), which tells whether the window
// came forward.
void answer_copies(QLocalServer& server, std::function<bool()> come_forward);
