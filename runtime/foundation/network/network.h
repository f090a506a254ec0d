#pragma once

// Start and stop of the network layer, and host-name resolution. Every socket is made between a
// network::init and its matching network::shutdown; the count is kept by one thread.

#include "foundation/network/socket_address.h"

namespace gorvane {
namespace network {

// Counts up; the first call starts the network layer.
void init();
// Counts down; the last call stops it.
void shutdown();
// The current start count.
int32_t start_count();

// Resolves a host name or a dotted address. Writes at most max addresses, in the order the system
// gives them, and returns how many there are (which may exceed max); 0 when the name does not resolve.
int32_t resolve(const char *text, IpAddress *out, int32_t max);

bool is_digit(char c);
// Four digit groups separated by dots, and nothing after the fourth (empty groups and a trailing
// dot pass).
bool is_dotted_address(const char *text);

} // namespace network
} // namespace gorvane
