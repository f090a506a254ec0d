// What replacing a file the safe way costs over the bare floor (write beside, rename over), for an
// export-sized file: the look at the path (links, kind, mode bits) and the name limit are the only
// steps the floor does not take. A file with another hard link is copied in after the scratch.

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

bool write_all(int fd, const std::vector<char> &bytes)
{
	return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::close(fd) == 0;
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
		int fd = -1;
		if (safe_save::plan(target.c_str(), save) != 0 || safe_save::open(save, fd) != 0 ||
			!write_all(fd, bytes) || safe_save::commit(save) != 0)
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
