// The program group: a folder "Brimlode" in the desktop's applications menu
// (XDG .directory, .desktop and menu files) with the installation's items.
#pragma once

#include <string>

#include "setup/setup_system.h"

// Removes the group of the current user and the one for all users, as far
// as this user may; what is not there is no failure.
void delete_program_groups(const setup_system& system);

// Makes the group for all users (common) or for the current user, its items
// starting the programs of the target directory (ending in "/").
bool create_program_group(const setup_system& system, const std::string& target, bool common);

// The value of a desktop entry's Exec key running the program with the
// argument (none when empty); empty when either holds a control character.
std::string desktop_exec(const std::string& program, const std::string& argument);
