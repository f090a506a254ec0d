#pragma once

// Start and stop of the network layer of the 2013 foundation, and host-name lookup.
//
// The start count is process-wide: the call of init that brings it to 1 starts the platform's
// sockets (on this platform there is nothing to start, the call is counted), the call of shutdown
// that brings it from 1 to 0 stops them; further shutdowns only lower the count. Nothing opens a
// socket or looks up a host before init; the console server relies on its owner to call it.

#include "foundation/collection/vector.h"
#include "foundation/network/socket_address.h"

#include <cstdint>

namespace gorvane {
namespace network {

void init();
void shutdown();
// The present start count, and how often the platform was started and stopped (for diagnostics).
int32_t start_count();
uint32_t platform_starts();
uint32_t platform_stops();

// Four groups of decimal digits separated by dots and nothing after them. An empty group between two
// dots does not count and a trailing dot ends the walk: "1.2.3.4.", "1..2.3.4" are numeric,
// "1.2.3", "1.2.3.4.5", "1.2.3.4x" and "" are not.
bool is_numeric_address(const char *text);

// Appends the IPv4 addresses of a host name (or dotted text), in the resolver's order. False when the
// lookup gives nothing.
bool resolve_host(const char *host, Vector<IPAddress> &out);

} // namespace network
} // namespace gorvane
