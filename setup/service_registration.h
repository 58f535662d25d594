// The service "Brimlode" as a systemd unit: replacing an old registration
// and making the new one, with the user it runs as and the Cache/ it owns.
// Everything goes through systemctl, getent and useradd on the PATH and
// through files under the system's root.
#pragma once

#include <string>

#include "setup/setup_system.h"

// systemd runs on this machine, so a service can be registered at all.
bool service_manager_runs(const setup_system& system);

enum class manager_access { opened, access_denied, no_connection };
// error: the system's code for the two failures.
manager_access open_service_manager(const setup_system& system, int& error);

// Stops the old service, waiting while it stops, then disables and removes
// it. A service that does not exist counts as deleted.
bool delete_old_service(const setup_system& system, int& error);

// Writes the unit for the target directory (ending in "/"), makes the user
// "brimlode" and the Cache/ it owns, gives it Brimlode.cfg to read, installs
// the dial-up rule where polkit is, and reloads systemd.
bool create_service(const setup_system& system, const std::string& target, int& error);

// The unit's text for the program directory; empty when the directory holds
// a control character, which no unit line can carry.
std::string unit_text_for(const std::string& program_directory);
