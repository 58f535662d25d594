// The server on a desktop: the status window with its notification-area
// icon, one copy per session, and the message a start by hand gets while
// the service runs. main() chooses among the faces; these are its entries.
#pragma once

// True when there is a display to show a window on: QT_QPA_PLATFORM is set,
// or WAYLAND_DISPLAY or DISPLAY names a display that answers. A variable
// left behind by a session that has ended must not take the program into a
// window system that ends it at once.
bool display_present();

// True when a desktop copy of this user runs, whose window still has its
// plain title: it was asked to come forward and this process may end. False
// when there is none, or its start failed (a new copy may then try).
bool desktop_copy_came_forward();

// Shows the status window, starts the server from it and runs until the
// user (or SIGTERM, SIGINT, SIGHUP) stops it. Answers 1, the window's end.
int run_desktop(int argc, char** argv);

// A start that goes no further says why in a message box of its own (a
// service already runs, root on the service's cache); the caller has
// checked that there is a display.
void show_message_box(const char* text);
