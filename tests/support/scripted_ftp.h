// A fake FTP server on loopback for the gateway's tests: polite by default,
// and with knobs for what real servers rarely do (multi-line greetings,
// refused PASV or PORT, odd 227 answers, listings of any style, transfers
// that break or stall, active connections from another address). It records every
// command line of each control connection, so that a test sees exactly what
// the proxy sent.
//
// Control connections are served one after another. For PASV it listens on
// 127.0.0.1 at a port of the system's choice and names that port in its 227
// answer, behind the address of the script's choice; for PORT it connects to
// the address given, from the script's source address.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ftp_script {
    std::string greeting = "220 Scripted FTP server ready.\r\n";
    // Answers by command verb, replacing the defaults. A "PASV" answer here
    // is sent as it is, without a data listener behind it. A LIST or RETR
    // answer beginning with "150" or "125" opens the data connection.
    std::map<std::string, std::string> replies;
    std::string passive_address = "127,0,0,1";  // the four numbers of the 227 answer
    std::string listing;                        // data of LIST
    std::string file;                           // data of RETR
    std::string transfer_end = "226 Transfer complete.\r\n";
    bool reset_data = false;                    // the data connection ends with a reset
    bool stall_data = false;                    // after its bytes it keeps silent until the proxy closes it
    std::string active_source = "127.0.0.1";    // local address of active connections
};

struct scripted_ftp {
    int listener = -1;
    uint16_t port = 0;
    ftp_script script;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> sessions;  // command lines of each ended connection
};

// Listens on 127.0.0.1 at a port of the system's choice, with no sessions
// recorded yet; false when it cannot.
bool start_ftp(scripted_ftp& ftp, const ftp_script& script);
void stop_ftp(scripted_ftp& ftp);

// Waits until connection index (from 0) has ended (10 s at most) and answers
// its command lines without their line ends; {"<no session>"} when it never came.
std::vector<std::string> ftp_session(scripted_ftp& ftp, size_t index);
// Connections ended so far.
size_t ftp_sessions(scripted_ftp& ftp);
