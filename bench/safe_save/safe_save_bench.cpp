// What replacing a file the safe way costs over the floor of any save that survives a power loss
// (write beside, flush the file, rename over, flush the folder), for an export-sized file:
// resolving the path by descriptors, keeping owner and attributes and checking the name before it
// is replaced are the steps the floor does not take. A file with another hard link is copied in
// after the scratch, its old content kept (cloned where the file system can) until the new is
// whole. The unflushed plain write (truncate and write in place) shows what durability costs.
// In a crowded folder every save looks through it for copies stopped saves left: what that adds.

#include "safe_save/safe_save.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

ino_t g_failing = 0;

ssize_t failing_into(int fd, const void *data, size_t size, int64_t offset)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino == g_failing) {
		errno = EIO;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

int no_clone(int, int)
{
	errno = EOPNOTSUPP;
	return -1;
}

// The name a save of `target` gives the copy of its old content: one whose writes into the file
// and put-back fail leaves it, and says where.
std::string copy_name_of(const std::string &target)
{
	struct stat st;
	if (::stat(target.c_str(), &st) != 0)
		return std::string();
	g_failing = st.st_ino;
	safe_save::calls().pwrite = failing_into;
	safe_save::calls().clone = no_clone;
	safe_save::Save save;
	const char text[] = "new";
	if (safe_save::plan(target.c_str(), save) == 0 && safe_save::open(save) == 0 &&
		safe_save::write(save, text, sizeof(text)) == 0)
		safe_save::commit(save);
	safe_save::calls() = safe_save::system_calls();
	const std::string kept = save._kept;
	::unlink(kept.c_str());
	return kept;
}

// A save of a file with one link (`state.range(1)` 0) or two, in a folder of 100,000 other files
// and 10,000 of the saver's own that carry the names of the file's copies (no mark).
void safe_save_in_a_crowded_folder(benchmark::State &state)
{
	Folder folder;
	const std::vector<char> bytes(size_t(state.range(0)), 'k');
	const std::string target = folder.path + "/out.kvx";
	// Old content the failing save cannot put back.
	if (!write_all(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), bytes, false))
		state.SkipWithError("no file");
	const bool second_link = state.range(1) != 0;
	if (::link(target.c_str(), (folder.path + "/other.kvx").c_str()) != 0)
		state.SkipWithError("no second link");
	// Planted names share the copy's tag but for its random half.
	const std::string copy = copy_name_of(target), random_half = "00000000.partial";
	if (copy.size() <= random_half.size()) {
		state.SkipWithError("no copy name");
		return;
	}
	const std::string planted = copy.substr(0, copy.size() - random_half.size());
	if (!second_link)
		::unlink((folder.path + "/other.kvx").c_str());
	for (int i = 0; i < 110000; ++i) {
		char name[16];
		std::snprintf(name, sizeof(name), "%08x", unsigned(i));
		const std::string path = i < 10000 ? planted + name + ".partial" : folder.path + "/other." + name;
		::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
	}
	for (auto _ : state) {
		safe_save::Save save;
		if (safe_save::plan(target.c_str(), save) != 0 || safe_save::open(save) != 0 ||
			safe_save::write(save, bytes.data(), bytes.size()) != 0 || safe_save::commit(save) != 0)
			state.SkipWithError("the safe save failed");
	}
	std::error_code ignored;
	for (const auto &entry : std::filesystem::directory_iterator(folder.path, ignored))
		if (entry.path().filename() != "out.kvx" && entry.path().filename() != "other.kvx")
			std::filesystem::remove(entry.path(), ignored);
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(plain_write)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(floor_save)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_one_link)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_two_links)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(safe_save_in_a_crowded_folder)->Args({64 << 10, 0})->Args({64 << 10, 1});
// The copy road at 200 MiB, in wall time: three passes over the content (scratch, kept copy, copy
// in) where the file system does not clone.
BENCHMARK(safe_save_two_links)->Arg(200 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
