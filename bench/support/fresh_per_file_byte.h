#pragma once

// The fresh memory of an export against the size of the file it wrote, as three counters:
// file_MB, fresh_MB and fresh_per_file_byte (fresh memory per iteration over the file's bytes).
// Nothing is counted when the file cannot be read. Names no foundation revision.

#include "fresh_memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace bench_memory {

inline void count_fresh_per_file_byte(benchmark::State &state, const FreshMemory &fresh, const char *path)
{
	const double fresh_bytes = double(fresh.bytes()) / double(state.iterations());
	std::FILE *f = std::fopen(path, "rb");
	if (!f)
		return;
	std::fseek(f, 0, SEEK_END);
	const double file_bytes = double(std::ftell(f));
	std::fclose(f);
	state.counters["file_MB"] = file_bytes / 1e6;
	state.counters["fresh_MB"] = fresh_bytes / 1e6;
	state.counters["fresh_per_file_byte"] = fresh_bytes / file_bytes;
}

} // namespace bench_memory
