/*
 * Counts the users of the network layer so that nested init and shutdown calls start and stop the
 * platform once per outermost pair, and turns host names into IPv4 addresses. The counters are
 * atomic, so threads may change them at the same time. The address test looks only at the text,
 * and neither it nor the lookup consults the start count.
 */
#include "foundation/network/network.h"

#include "foundation/error/assert.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace gorvane {
namespace network {

namespace {

std::atomic<int32_t> the_start_count{0};
std::atomic<uint32_t> the_platform_starts{0};
std::atomic<uint32_t> the_platform_stops{0};

// This platform's sockets need no start; the result stands for the start call's.
int32_t start_platform()
{
	the_platform_starts.fetch_add(1);
	return 0;
}

void stop_platform() { the_platform_stops.fetch_add(1); }

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

} // namespace

void init()
{
	if (the_start_count.fetch_add(1) + 1 == 1) {
		const int32_t res = start_platform();
		GV_ASSERT(res == 0);
	}
}

void shutdown()
{
	// fetch_sub returns the count before the call, so 1 means this call reached 0. A surplus
	// shutdown leaves -1, and the next init then only brings the count to 0 and starts nothing.
	if (the_start_count.fetch_sub(1) == 1)
		stop_platform();
}

int32_t start_count() { return the_start_count.load(); }
uint32_t platform_starts() { return the_platform_starts.load(); }
uint32_t platform_stops() { return the_platform_stops.load(); }

bool is_numeric_address(const char *text)
{
	if (!text || !*text)
		return false;
	int groups = 0;
	const char *p = text;
	while (true) {
		if (is_decimal(*p)) {
			++groups;
			while (is_decimal(*p))
				++p;
		}
		// In "1..2.3.4" the second dot is reached without digits before it, so it adds no group
		// and the total is still 4.
		if (*p == '.' && p[1] != '\0') {
			++p;
			continue;
		}
		if (*p == '.')
			++p;
		break;
	}
	return groups == 4 && *p == '\0';
}

bool resolve_host(const char *host, Vector<IPAddress> &out)
{
	addrinfo hints;
	std::memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_INET;
	// Asking for one socket type keeps the resolver from listing an address once per type.
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *answer = nullptr;
	if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || !answer)
		return false;
	for (const addrinfo *a = answer; a; a = a->ai_next) {
		if (a->ai_family != AF_INET || !a->ai_addr)
			continue;
		const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
		out.push_back(IPAddress::from_network(in->sin_addr.s_addr));
	}
	freeaddrinfo(answer);
	return true;
}

} // namespace network
} // namespace gorvane
