/*
 * Counts network starts and turns host text into IPv4 addresses. Dotted text is converted
 * directly; other text goes through the system resolver, whose list is walked once and then freed.
 */
#include "foundation/network/network.h"

#include "foundation/error/assert.h"
#include "foundation/network/address_text.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace gorvane {
namespace network {

namespace {

int32_t _start_count = 0;

} // namespace

void init()
{
	++_start_count;
	// Sockets need no library start on this system; the count keeps the pairing honest.
	const int res = 0;
	if (_start_count == 1)
		GV_ASSERT(res == 0);
}

void shutdown() { --_start_count; }

int32_t start_count() { return _start_count; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_dotted_address(const char *text)
{
	const char *p = text;
	int32_t groups = 0;
	for (;;) {
		// A dot continues the scan even without digits before it: `1..2.3.4` counts four groups
		// and passes, `1.2.3` counts three and does not.
		if (is_digit(*p)) {
			++groups;
			while (is_digit(*p))
				++p;
		}
		if (*p != '.')
			break;
		++p;
	}
	return groups == 4 && *p == 0;
}

int32_t resolve(const char *text, IpAddress *out, int32_t max)
{
	if (is_dotted_address(text)) {
		if (max >= 1)
			out[0] = ipv4_from_string(text);
		return 1;
	}
	addrinfo hints;
	std::memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	// Without a socket type the resolver may list the same address once per type.
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *list = nullptr;
	if (getaddrinfo(text, nullptr, &hints, &list) != 0 || !list)
		return 0;
	int32_t count = 0;
	for (addrinfo *i = list; i; i = i->ai_next) {
		if (i->ai_family != AF_INET || !i->ai_addr)
			continue;
		const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(i->ai_addr);
		// Counting goes on past max: five addresses with a max of 2 write two and return 5.
		if (count < max)
			out[count] = IpAddress::from_network(a->sin_addr.s_addr);
		++count;
	}
	freeaddrinfo(list);
	return count;
}

} // namespace network
} // namespace gorvane
