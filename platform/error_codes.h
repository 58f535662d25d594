// Error numbers as the rest of the server prints and compares them.
//
// Messages, pages and a connection's error_code keep the Windows Sockets and
// Win32 numbering (an administrator reads "Error code : 10048" in error.log,
// the relay treats 10054 specially). This is the one place that turns a Linux
// errno into those numbers.
#pragma once

// Windows Sockets codes.
constexpr int WSAEINTR = 10004;         // interrupted; the socket was closed under us
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;        // no more descriptors
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;

// Win32 system codes used for files and modules.
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int ERROR_HANDLE_EOF = 38;        // a file shorter than its record
constexpr int ERROR_FILE_EXISTS = 80;
constexpr int ERROR_DISK_FULL = 112;
constexpr int ERROR_MOD_NOT_FOUND = 126;

// A socket call's errno as a Windows Sockets code; an errno without an
// equivalent becomes 10000 + errno. 0 stays 0.
int socket_error_from_errno(int error);

// A file call's errno as a Win32 system code; an errno without an
// equivalent is returned as it is.
int file_error_from_errno(int error);
