// What replacing a file the safe way costs over the bare floor (write beside, flush, rename over),
// for an export-sized file: resolving the path by descriptors, keeping owner and attributes,
// checking the name before it is replaced and flushing the folder are the steps the floor does not
// take. A file with another hard link is copied in (space reserved first) after the scratch.

#include "safe_save/safe_save.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Folder
{
	Folder()
	{
		const char *tmp = getenv("TMPDIR");
		std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/safe_save_bench_XXXXXX";
		if (mkdtemp(&pattern[0]))
			path = pattern;
	}
	~Folder()
	{
		for (const char *name : {"/out.kvx", "/other.kvx"})
			::unlink((path + name).c_str());
		::rmdir(path.c_str());
	}
	std::string path;
};

// The floor flushes too, as the safe save does: what a save that survives a power loss costs.
bool write_all(int fd, const std::vector<char> &bytes)
{
	const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
	return ::close(fd) == 0 && written;
}

void floor_save(benchmark::State &state)
{
	Folder folder;
	const std::vector<char> bytes(size_t(state.range(0)), 'k');
	const std::string target = folder.path + "/out.kvx", scratch = target + ".partial";
	for (auto _ : state) {
		const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (fd < 0 || !write_all(fd, bytes) || ::rename(scratch.c_str(), target.c_str()) != 0)
			state.SkipWithError("the bare save failed");
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void safe(benchmark::State &state, bool second_link)
{
	Folder folder;
	const std::vector<char> bytes(size_t(state.range(0)), 'k');
	const std::string target = folder.path + "/out.kvx";
	::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	if (second_link && ::link(target.c_str(), (folder.path + "/other.kvx").c_str()) != 0)
		state.SkipWithError("no second link");
	for (auto _ : state) {
		safe_save::Save save;
		if (safe_save::plan(target.c_str(), save) != 0 || safe_save::open(save) != 0 ||
			safe_save::write(save, bytes.data(), bytes.size()) != 0 || safe_save::commit(save) != 0)
			state.SkipWithError("the safe save failed");
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void safe_save_one_link(benchmark::State &state) { safe(state, false); }
void safe_save_two_links(benchmark::State &state) { safe(state, true); }

} // namespace

BENCHMARK(floor_save)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_one_link)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_two_links)->Arg(64 << 10)->Arg(4 << 20);

BENCHMARK_MAIN();
