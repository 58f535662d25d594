// The server on a desktop: the status window with its notification-area
// icon, one copy per session, and the message a start by hand gets while
// the service runs. main() chooses among the faces; these are its entries.
#pragma once

// True when a display may be there: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set and not empty.
bool display_present();

// True when a desktop copy of this user runs, whose window still has its
// plain title: it was asked to come forward and this process may end. False
// when there is none, or its start failed (a new copy may then try).
bool desktop_copy_came_forward();

// Shows the status window, starts the server from it and runs until the
// user (or SIGTERM, SIGINT, SIGHUP) stops it. Answers 1, the window's end.
int run_desktop(int argc, char** argv);

// "Brimlode is already running as a service. ..." in a message box of its
// own; the caller has checked that there is a display.
void show_service_running_message_box();
