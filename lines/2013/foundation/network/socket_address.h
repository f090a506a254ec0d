#pragma once

// IPv4 addresses and socket addresses of the 2013 foundation.
//
// IPAddress holds the address in host byte order with the first octet of the dotted form in the
// top byte (1.2.3.4 is 0x01020304). Texts are read with the C "%i" rules (leading 0 octal, 0x
// hexadecimal) and NOT range checked: an octet above 255 spills into the next one; numbers that do
// not convert stay 0. Use is_valid_text (or network::is_numeric_address) to check a text first.
// SocketAddress pairs an IPAddress with a 16-bit port in host order; its text is "a.b.c.d:port".
// Only address family 2 (IPv4) exists here.

#include <cstdint>

struct sockaddr_in;

namespace gorvane {

struct IPAddress
{
	IPAddress() = default;
	// Each octet shifted into place and or-ed, without range checks.
	IPAddress(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : _value((((a << 8 | b) << 8) | c) << 8 | d) {}
	explicit IPAddress(uint32_t host_order) : _value(host_order) {}
	// Dotted text, see above.
	explicit IPAddress(const char *text);

	static IPAddress from_network(uint32_t network_order);
	uint32_t to_network() const;
	uint32_t value() const { return _value; }

	// True when "%i.%i.%i.%i" converts exactly four numbers.
	static bool is_valid_text(const char *text);
	// "%i.%i.%i.%i", top octet first; `buffer` holds TEXT_SIZE bytes.
	void to_string(char *buffer) const;

	static constexpr uint32_t TEXT_SIZE = 16;

	bool operator==(const IPAddress &o) const { return _value == o._value; }
	bool operator!=(const IPAddress &o) const { return _value != o._value; }

	uint32_t _value = 0;
};

struct SocketAddress
{
	SocketAddress() = default;
	SocketAddress(IPAddress address, uint16_t port) : _address(address), _port(port) {}
	// Reads "%i.%i.%i.%i:%i"; fewer than five numbers is the assertion "converted == 5" with
	// "Invalid socket address string %s".
	explicit SocketAddress(const char *text);

	// True when exactly five numbers convert.
	static bool is_valid_text(const char *text);
	// "%i.%i.%i.%i:%i"; `buffer` holds TEXT_SIZE bytes (the longest text and its zero).
	void to_string(char *buffer) const;

	static constexpr uint32_t TEXT_SIZE = 22;

	// Family 2, port and address in network order, the 8 trailing bytes zero.
	void to_sockaddr(sockaddr_in &out) const;
	static SocketAddress from_sockaddr(const sockaddr_in &in);

	bool operator==(const SocketAddress &o) const { return _address == o._address && _port == o._port; }

	IPAddress _address;
	uint16_t _port = 0;
};

} // namespace gorvane
