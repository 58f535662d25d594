#include "server/core/server_state.h"

#include <atomic>

namespace {

std::atomic<bool> stopping{false};

}  // namespace

bool server_stopping()
{
    return stopping;
}

void set_server_stopping(bool value)
{
    stopping = value;
}
