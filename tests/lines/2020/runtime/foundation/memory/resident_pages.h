#pragma once

// Which system pages of a mapping the process has touched (mincore): the tests of the allocators
// that take fresh pages without filling them look here for the pages they left alone.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace gorvane_test {

inline size_t system_page_size() { return size_t(sysconf(_SC_PAGESIZE)); }

// One flag a system page of [p, p + size) (p starts a page); empty when the system cannot say.
inline std::vector<bool> resident_pages(const void *p, size_t size)
{
	const size_t page = system_page_size();
	std::vector<unsigned char> flags((size + page - 1) / page);
	if (mincore(const_cast<void *>(p), size, flags.data()) != 0)
		return {};
	std::vector<bool> resident(flags.size());
	for (size_t i = 0; i < flags.size(); ++i)
		resident[i] = flags[i] & 1;
	return resident;
}

// With transparent huge pages always on, one touch may bring in many pages: residency then says
// nothing about which were touched.
inline bool residency_shows_touches()
{
	std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
	std::string text;
	std::getline(setting, text);
	return system_page_size() == 4096 && text.find("[always]") == std::string::npos;
}

} // namespace gorvane_test
