#pragma once

// Fresh memory of a piece of work: the growth of the process's peak resident size while it runs
// (Linux: the peak is reset through /proc/self/clear_refs). Pages the work touches for the first
// time are what it pays the kernel for; pages it reuses cost nothing here. Names no foundation
// revision.

#include <cstdio>
#include <cstring>

namespace bench_memory {

// A "Vm...:" field of /proc/self/status in bytes; -1 when it cannot be read.
inline long long status_bytes(const char *field)
{
	std::FILE *f = std::fopen("/proc/self/status", "r");
	if (!f)
		return -1;
	char line[256];
	long long kb = -1;
	const size_t n = std::strlen(field);
	while (std::fgets(line, sizeof line, f))
		if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
			std::sscanf(line + n + 1, "%lld", &kb);
			break;
		}
	std::fclose(f);
	return kb < 0 ? -1 : kb * 1024;
}

// Starts a measure: resets the peak to the resident size now.
struct FreshMemory
{
	FreshMemory()
	{
		if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
			std::fputs("5", f);
			std::fclose(f);
		}
		_start = status_bytes("VmRSS");
	}
	// The peak's growth since the start; -1 when unknown.
	long long bytes() const
	{
		const long long peak = status_bytes("VmHWM");
		return peak < 0 || _start < 0 ? -1 : peak - _start;
	}

	long long _start;
};

} // namespace bench_memory
