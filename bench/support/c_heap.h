#pragma once

// The C heap setting of a benchmark run, chosen on the command line: "--c_heap=defaults" (glibc as
// every program gets it, the default) or "--c_heap=kept" (mmap and trim thresholds raised to 1 GiB,
// so freed pages stay mapped and blocks of any size come from the heap). glibc's thresholds are
// process-wide: by default they move with what the process has freed, once set they stay; so one
// run holds one setting, and the two are compared by running the program twice
// (scripts/bench-config runs each row in its own process with each). Names no foundation revision.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>

namespace bench_heap {

const char FLAG[] = "--c_heap=";

// The run's setting: true when freed pages are kept.
inline bool &kept()
{
	static bool setting = false;
	return setting;
}

// Applies and takes out the flag before the benchmark library reads the command line, and records
// the setting in the run's context; with --help, says what it takes before the library's usage.
// False, with a message, for a value it does not know.
inline bool apply_c_heap_flag(int &argc, char **argv)
{
	bool keep = false;
	int out = 1;
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
			std::printf(
				"  [--c_heap=defaults|kept]  the C heap as glibc sets it (default), or freed pages kept\n"
				"                            mapped (mmap and trim thresholds at 1 GiB); one per run\n");
		if (std::strncmp(argv[i], FLAG, sizeof FLAG - 1) != 0) {
			argv[out++] = argv[i];
			continue;
		}
		const char *value = argv[i] + sizeof FLAG - 1;
		if (std::strcmp(value, "kept") == 0) {
			keep = true;
		} else if (std::strcmp(value, "defaults") == 0) {
			keep = false;
		} else {
			std::fprintf(stderr, "%s takes defaults or kept, not '%s'\n", FLAG, value);
			return false;
		}
	}
	argc = out;
	argv[argc] = nullptr;
	kept() = keep;
	if (keep) {
		mallopt(M_TRIM_THRESHOLD, 1 << 30);
		mallopt(M_MMAP_THRESHOLD, 1 << 30);
	}
	benchmark::AddCustomContext("c_heap", keep ? "kept" : "defaults");
	return true;
}

// Counts the minor page faults of a timed loop, what a C heap that gives its pages back pays again
// on every pass: a row shows them per iteration as "faults".
struct PageFaults
{
	static long now()
	{
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		return usage.ru_minflt;
	}
	void show(benchmark::State &state) const
	{
		if (state.iterations() > 0)
			state.counters["faults"] = double(now() - _start) / double(state.iterations());
	}

	long _start = now();
};

} // namespace bench_heap
