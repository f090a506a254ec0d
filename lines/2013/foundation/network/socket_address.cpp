#include "foundation/network/socket_address.h"

#include "foundation/error/assert.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

// The "%i" conversions of a dotted text; numbers that do not convert stay 0.
struct DottedNumbers
{
	int converted;
	int n[5];
};

DottedNumbers read_numbers(const char *text, const char *format)
{
	DottedNumbers d = {0, {0, 0, 0, 0, 0}};
	const int r = std::sscanf(text, format, &d.n[0], &d.n[1], &d.n[2], &d.n[3], &d.n[4]);
	// For empty text sscanf returns EOF, which is negative; it counts as nothing converted.
	d.converted = r < 0 ? 0 : r;
	return d;
}

IPAddress from_numbers(const DottedNumbers &d)
{
	return IPAddress(uint32_t(d.n[0]), uint32_t(d.n[1]), uint32_t(d.n[2]), uint32_t(d.n[3]));
}

void print_octets(char *buffer, uint32_t size, uint32_t v, const char *tail_format, int tail)
{
	char octets[IPAddress::TEXT_SIZE];
	std::snprintf(octets, sizeof octets, "%i.%i.%i.%i", int(v >> 24 & 255), int(v >> 16 & 255),
		int(v >> 8 & 255), int(v & 255));
	// With the format "%s" the tail is a surplus argument, which snprintf ignores.
	std::snprintf(buffer, size, tail_format, octets, tail);
}

} // namespace

// Nothing is checked here: "1.2" passes on 1, 2, 0, 0.
IPAddress::IPAddress(const char *text) : IPAddress(from_numbers(read_numbers(text, "%i.%i.%i.%i"))) {}

IPAddress IPAddress::from_network(uint32_t network_order) { return IPAddress(ntohl(network_order)); }

uint32_t IPAddress::to_network() const { return htonl(_value); }

bool IPAddress::is_valid_text(const char *text) { return read_numbers(text, "%i.%i.%i.%i").converted == 4; }

void IPAddress::to_string(char *buffer) const { print_octets(buffer, TEXT_SIZE, _value, "%s", 0); }

SocketAddress::SocketAddress(const char *text)
{
	const DottedNumbers d = read_numbers(text, "%i.%i.%i.%i:%i");
	const int converted = d.converted;
	GV_ASSERT_MESSAGE(converted == 5, "Invalid socket address string %s", text);
	_address = from_numbers(d);
	_port = uint16_t(d.n[4]);
}

bool SocketAddress::is_valid_text(const char *text)
{
	return read_numbers(text, "%i.%i.%i.%i:%i").converted == 5;
}

void SocketAddress::to_string(char *buffer) const
{
	print_octets(buffer, TEXT_SIZE, _address._value, "%s:%i", int(_port));
}

void SocketAddress::to_sockaddr(sockaddr_in &out) const
{
	std::memset(&out, 0, sizeof out);
	out.sin_family = AF_INET;
	out.sin_port = htons(_port);
	out.sin_addr.s_addr = _address.to_network();
}

SocketAddress SocketAddress::from_sockaddr(const sockaddr_in &in)
{
	return SocketAddress(IPAddress::from_network(in.sin_addr.s_addr), ntohs(in.sin_port));
}

} // namespace gorvane
