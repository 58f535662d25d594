// Keeping the cache within its size: a collection deletes objects in the
// order of their expiry stamps, earliest first, until the total has fallen
// below 85 % of the cache size. Only the storing of a new object over the
// size starts one; at most one runs at a time.
#pragma once

// Starts a collection unless one runs; call under the cache lock. Answers 0,
// or the system error when the thread could not be started.
int start_garbage_collection();
