// Whether the display that the environment names answers, asked the way its
// window system's clients connect: a Unix socket for a local X server or a
// Wayland compositor. A display over the network is taken to answer.
#pragma once

// DISPLAY: ":N", ":N.S", "unix:N" and "/path/to/socket:N" (as some
// sessions set it) are local and looked at; other forms answer true.
bool x11_display_answers(const char* display);
// WAYLAND_DISPLAY: a name in XDG_RUNTIME_DIR, or an absolute path.
bool wayland_display_answers(const char* display);
