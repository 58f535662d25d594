// The dialog "Brimlode Installation Setup": the target directory, the two
// ways to install, and the installation itself, step by step.
#pragma once

#include "setup/setup_system.h"

// Shows the dialog modally until it closes. Returns 0 when an installation
// was completed, 1 when the dialog closed without one.
int run_setup_dialog(const setup_system& system);
