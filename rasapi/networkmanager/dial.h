// A dial: a thread of the library brings a profile up with nmcli and tells
// the caller's notifier how far it got.
#pragma once

#include "rasapi/rasapi.h"

// Checks params, makes the link's handle and starts its dial thread.
uint32_t start_dial(const RASDIALPARAMSA& params, RASDIALFUNC notifier, HRASCONN* connection);
