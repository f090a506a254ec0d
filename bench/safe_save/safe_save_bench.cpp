// What replacing a file the safe way costs over the floor of any save that survives a power loss
// (write beside, flush the file, rename over, flush the folder), for an export-sized file:
// resolving the path by descriptors, keeping owner and attributes and checking the name before it
// is replaced are the steps the floor does not take. A file with another hard link is copied in
// after the scratch, its old content kept (cloned where the file system can) until the new is
// whole. The unflushed plain write (truncate and write in place) shows what durability costs.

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

bool write_all(int fd, const std::vector<char> &bytes, bool flush)
{
	const bool written =
		::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && (!flush || ::fsync(fd) == 0);
	return ::close(fd) == 0 && written;
}

// What a save that survives a power loss cannot do without: the content flushed before it takes
// the name, the folder flushed after.
void floor_save(benchmark::State &state)
{
	Folder folder;
	const std::vector<char> bytes(size_t(state.range(0)), 'k');
	const std::string target = folder.path + "/out.kvx", scratch = target + ".partial";
	const int dir = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (auto _ : state) {
		const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (dir < 0 || fd < 0 || !write_all(fd, bytes, true) ||
			::rename(scratch.c_str(), target.c_str()) != 0 || ::fsync(dir) != 0)
			state.SkipWithError("the bare save failed");
	}
	if (dir >= 0)
		::close(dir);
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The plain write a program makes when it does not care: the file cut and written in place,
// nothing flushed.
void plain_write(benchmark::State &state)
{
	Folder folder;
	const std::vector<char> bytes(size_t(state.range(0)), 'k');
	const std::string target = folder.path + "/out.kvx";
	for (auto _ : state) {
		const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (fd < 0 || !write_all(fd, bytes, false))
			state.SkipWithError("the plain write failed");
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

BENCHMARK(plain_write)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(floor_save)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_one_link)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_two_links)->Arg(64 << 10)->Arg(4 << 20);
// The copy road at 200 MiB, in wall time: three passes over the content (scratch, kept copy, copy
// in) where the file system does not clone.
BENCHMARK(safe_save_two_links)->Arg(200 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
