#pragma once

// The dotted text form of an IpAddress.

#include "foundation/network/socket_address.h"

namespace gorvane {

// Reads "%i.%i.%i.%i"; parts that do not convert are 0 (malformed text never fails, test it first
// with is_ipv4_string). The parts are not masked.
IpAddress ipv4_from_string(const char *text);
// Writes "%i.%i.%i.%i" and a zero; the buffer holds at least 16 bytes.
void ipv4_to_string(IpAddress ip, char *buffer);
// True when the text converts exactly four numbers, each in 0-255.
bool is_ipv4_string(const char *text);

namespace address_text {

// Reads up to `max` numbers with the C "%i" rules, each followed by the separator of `separators`
// at its index ("..." for an address, "...:" with its port). Returns how many converted; a number
// too large for 64 bits reads as the largest value, so range tests stay meaningful.
int32_t scan_numbers(const char *text, const char *separators, int64_t *out, int32_t max);

} // namespace address_text
} // namespace gorvane
