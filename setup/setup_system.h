// Where the installation writes outside its own directory. A real
// installation uses the machine itself; the tests give it a directory that
// stands for "/" and scripted tools first on the PATH.
#pragma once

#include <string>

struct setup_system {
    std::string root;              // prefix of /etc and /run; "" for the machine
    std::string source_directory;  // where the distribution lies; "" for the current directory
    bool is_root = false;          // may register the service and write for all users
};

setup_system this_system();

// "/opt/Brimlode/" on the system's root.
std::string default_directory_of(const setup_system& system);

// The directory as a path from "/": the unit and the menu entries are read
// from elsewhere than where setup ran.
std::string absolute_directory(const std::string& directory);
