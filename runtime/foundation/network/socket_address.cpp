/*
 * Converts addresses between text, host-order values and the system's sockaddr_in. Byte order
 * changes only where a sockaddr_in is filled or read.
 */
#include "foundation/network/socket_address.h"

#include "foundation/error/assert.h"
#include "foundation/network/address_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

// Converts "%i.%i.%i.%i:%i"; returns the numbers converted before the first one missing or out of
// range (5 for a valid address, which then goes to out).
int32_t read_address(const char *text, SocketAddress &out)
{
	int64_t v[5];
	const int32_t n = address_text::scan_numbers(text, "...:", v, 5);
	for (int32_t i = 0; i < n; ++i) {
		const int64_t max = i < 4 ? 255 : 65535;
		if (v[i] < 0 || v[i] > max)
			return i;
	}
	// `out` is written only when all five numbers passed, so a refused text leaves it as it was.
	if (n == 5) {
		out.ip = IpAddress(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]));
		out.port = uint32_t(v[4]);
	}
	return n;
}

} // namespace

IpAddress IpAddress::from_network(uint32_t network_order) { return IpAddress(ntohl(network_order)); }

uint32_t IpAddress::to_network() const { return htonl(value); }

SocketAddress::SocketAddress(const char *text)
{
	const int32_t converted = read_address(text, *this);
	GV_ASSERT_MESSAGE(converted == 5, "Invalid socket address string %s", text);
}

void SocketAddress::to_string(char *buffer, uint32_t size) const
{
	// The longest text is 15 characters of address, a colon and 5 digits, which with the zero
	// makes 22.
	std::snprintf(buffer, size, "%i.%i.%i.%i:%u", int(ip.part(0)), int(ip.part(1)), int(ip.part(2)),
		int(ip.part(3)), unsigned(port));
}

bool SocketAddress::is_valid_string(const char *text)
{
	SocketAddress ignored;
	return read_address(text, ignored) == 5;
}

void SocketAddress::to_sockaddr(sockaddr_in &out) const
{
	std::memset(&out, 0, sizeof(out));
	out.sin_family = AF_INET;
	// Only the low 16 bits of the port are kept: 65616 would become 80.
	out.sin_port = htons(uint16_t(port));
	out.sin_addr.s_addr = ip.to_network();
}

SocketAddress SocketAddress::from_sockaddr(const sockaddr_in &in)
{
	return SocketAddress(IpAddress::from_network(in.sin_addr.s_addr), ntohs(in.sin_port));
}

} // namespace gorvane
