#pragma once

// IPv4 addresses and socket addresses.
//
// IpAddress holds the address in host byte order, the first dotted part in the top byte.
// SocketAddress pairs it with a port in host order; its text form is "a.b.c.d:port".
// Address texts are read with the C "%i" rules (decimal, 0 octal, 0x hexadecimal); parts must lie
// in 0-255 and ports in 0-65535 for a text to be valid.

#include <cstdint>

struct sockaddr_in;

namespace gorvane {

struct IpAddress
{
	IpAddress() = default;
	explicit IpAddress(uint32_t value) : value(value) {}
	// (a << 24) | (b << 16) | (c << 8) | d; the parts are not masked.
	IpAddress(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : value((a << 24) | (b << 16) | (c << 8) | d) {}

	// 0.0.0.0: every local interface.
	static const IpAddress any;

	// Part 0 is the first (top) part.
	uint32_t part(uint32_t i) const { return (value >> (24 - 8 * i)) & 255; }

	static IpAddress from_network(uint32_t network_order);
	uint32_t to_network() const;

	bool operator==(const IpAddress &o) const { return value == o.value; }
	bool operator!=(const IpAddress &o) const { return value != o.value; }

	uint32_t value = 0;
};

inline const IpAddress IpAddress::any = IpAddress();

struct SocketAddress
{
	// Room for the longest text of an address with a 16-bit port, and its zero.
	static constexpr uint32_t TEXT_SIZE = 22;

	SocketAddress() = default;
	SocketAddress(IpAddress ip, uint32_t port) : ip(ip), port(port) {}
	// Reads "%i.%i.%i.%i:%i"; text that is not a valid address is fatal
	// ("Invalid socket address string %s").
	explicit SocketAddress(const char *text);

	// Writes "%i.%i.%i.%i:%i" and a zero, never more than `size` bytes.
	void to_string(char *buffer, uint32_t size = TEXT_SIZE) const;
	// True when the text holds four parts in 0-255 and a port in 0-65535.
	static bool is_valid_string(const char *text);

	void to_sockaddr(sockaddr_in &out) const;
	static SocketAddress from_sockaddr(const sockaddr_in &in);

	IpAddress ip;
	uint32_t port = 0;
};

// The port to try first and the inclusive range of acceptable ports.
struct PortRange
{
	int32_t port;
	int32_t min;
	int32_t max;
};

} // namespace gorvane
