/*
 * Reads the address space the process uses from /proc and caps it at that amount plus some room,
 * so that larger requests fail.
 */
#include "test_support/address_space.h"

#include <sys/resource.h>

#include <cstdio>

namespace test_support {

bool address_space_can_be_capped()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return false;
#else
	return sizeof(void *) == 8;
#endif
}

uint64_t address_space_in_use()
{
	std::FILE *status = std::fopen("/proc/self/status", "r");
	unsigned long long kib = 0;
	char line[256];
	while (status && std::fgets(line, sizeof line, status)) {
		if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1)
			break;
	}
	if (status)
		std::fclose(status);
	return uint64_t(kib) * 1024;
}

bool cap_address_space(uint64_t room)
{
	const uint64_t in_use = address_space_in_use();
	// Zero means the size could not be read, so there is nothing to add the room to.
	if (in_use == 0)
		return false;
	rlimit limit;
	limit.rlim_cur = limit.rlim_max = rlim_t(in_use + room);
	return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace test_support
