/*
 * Measures key and mapping use by probing glibc and reading the kernel's list.
 */
#include "footprint.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>

namespace recursive_lock_test {

Footprint footprint_now()
{
	Footprint footprint{};
	pthread_key_t key;
	if (pthread_key_create(&key, nullptr) != 0)
		return footprint;
	footprint.lowest_free_key = unsigned(key);
	// Given back at once, so measuring does not itself raise the next footprint's key.
	pthread_key_delete(key);
	std::FILE *maps = std::fopen("/proc/self/maps", "re");
	if (!maps)
		return footprint;
	char line[4096 + 128];
	while (std::fgets(line, sizeof line, maps)) {
		uintptr_t start = 0, end = 0;
		if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2)
			continue;
		++footprint.mappings;
		// The end is exclusive: a line starting "1000-3000" adds 0x2000, 8192 bytes.
		footprint.mapped_bytes += end - start;
	}
	std::fclose(maps);
	return footprint;
}

} // namespace recursive_lock_test
