#pragma once

// One-shot parse rows: every pass is a fresh process that parses the row's document once and tears
// the tree down, as a program loading its configuration does. The benchmark starts itself again
// (/proc/self/exe) for each pass with --parse_once=<reader>:<descriptor>, the document in a memory
// file the child inherits; the child reads it, times the parse and the teardown alone, and answers
// the time and the minor page faults of that span on its standard output. A row's time is its
// children's (manual time), its "faults" counter their faults per pass. The C heap setting of the
// run (c_heap.h) goes to every child. A pass also runs by hand, e.g. under callgrind for its
// instructions: `<program> --parse_once=<reader>:3 3<document.json`. Names no foundation revision.

#include "c_heap.h"
#include "json_documents.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench_once {

const char FLAG[] = "--parse_once=";

// A reader in a child: `start` and `stop` (either may be null) bracket the timed pass, as a
// program's start and end do; `pass` parses the text and destroys the tree.
struct Reader
{
	const char *name;
	void (*start)();
	void (*pass)(const char *text, size_t size);
	void (*stop)();
};

struct Measure
{
	double seconds = 0;
	long faults = 0;
};

inline long minor_faults()
{
	rusage usage{};
	return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : -1;
}

inline double seconds_now()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The document `which` in a memory file children inherit, made once; -1 when it cannot be.
inline int document_file(int which)
{
	static int files[3] = {-1, -1, -1};
	if (files[which] >= 0)
		return files[which];
	const std::string &text = bench_documents::document(which);
	const int fd = memfd_create(bench_documents::NAMES[which], 0);
	if (fd < 0)
		return -1;
	for (size_t done = 0; done < text.size();) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			close(fd);
			return -1;
		}
		done += size_t(n);
	}
	files[which] = fd;
	return fd;
}

// Reads the whole file `fd` into `text`; false when it cannot.
inline bool read_whole(int fd, std::string &text)
{
	struct stat st
	{};
	if (fstat(fd, &st) != 0)
		return false;
	text.resize(size_t(st.st_size));
	for (size_t done = 0; done < text.size();) {
		const ssize_t n = pread(fd, &text[done], text.size() - done, off_t(done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return true;
}

// The child's side, first thing in main (after the C heap flag): when the command line asks for a
// pass, runs it with the reader it names among `readers`, prints "<seconds> <faults>" and sets
// `status` to the process's exit code. False in a process that is no child.
inline bool child(int argc, char **argv, const Reader *readers, size_t count, int &status)
{
	const char *spec = nullptr;
	for (int i = 1; i < argc; ++i)
		if (std::strncmp(argv[i], FLAG, sizeof FLAG - 1) == 0)
			spec = argv[i] + sizeof FLAG - 1;
	if (!spec)
		return false;
	status = 1;
	const char *colon = std::strchr(spec, ':');
	const Reader *reader = nullptr;
	for (size_t i = 0; colon && i < count; ++i)
		if (std::strlen(readers[i].name) == size_t(colon - spec) &&
			std::strncmp(readers[i].name, spec, size_t(colon - spec)) == 0)
			reader = &readers[i];
	std::string text;
	if (!reader || !read_whole(std::atoi(colon + 1), text)) {
		std::fprintf(stderr, "%s: no reader or no document in '%s'\n", argv[0], spec);
		return true;
	}
	if (reader->start)
		reader->start();
	const long faults = minor_faults();
	const double start = seconds_now();
	reader->pass(text.data(), text.size());
	const double seconds = seconds_now() - start;
	const long faulted = minor_faults() - faults;
	if (reader->stop)
		reader->stop();
	std::printf("%.9f %ld\n", seconds, faulted);
	status = std::fflush(stdout) == 0 && faults >= 0 ? 0 : 1;
	return true;
}

// Runs one pass of `reader` on the memory file `fd` in a fresh process; false with `error` set
// when the child could not run or failed.
inline bool run_child(const char *reader, int fd, Measure &m, std::string &error)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0) {
		error = std::string("pipe: ") + std::strerror(errno);
		return false;
	}
	std::string flag = std::string(FLAG) + reader + ":" + std::to_string(fd);
	std::string heap = std::string(bench_heap::FLAG) + (bench_heap::kept() ? "kept" : "defaults");
	char name[] = "parse_once";
	char *args[] = {name, &flag[0], &heap[0], nullptr};
	pid_t pid = -1;
	posix_spawn_file_actions_t actions;
	int rc = posix_spawn_file_actions_init(&actions);
	if (rc == 0) {
		rc = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		if (rc == 0)
			rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
		posix_spawn_file_actions_destroy(&actions);
	}
	close(out[1]);
	if (rc != 0) {
		close(out[0]);
		error = std::string("cannot start a child: ") + std::strerror(rc);
		return false;
	}
	std::string answer;
	char buffer[256];
	for (;;) {
		const ssize_t n = read(out[0], buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		answer.append(buffer, size_t(n));
	}
	close(out[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR) {
			error = std::string("waitpid: ") + std::strerror(errno);
			return false;
		}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
		std::sscanf(answer.c_str(), "%lf %ld", &m.seconds, &m.faults) != 2) {
		error = "the child's pass failed";
		return false;
	}
	return true;
}

// A one-shot row's loop: range(0) is the document, `reader` the name the child knows the reader
// by. Use with UseManualTime().
inline void run(benchmark::State &state, const char *reader)
{
	const int which = int(state.range(0));
	const int fd = document_file(which);
	if (fd < 0) {
		state.SkipWithError("cannot hold the document in a memory file");
		return;
	}
	long faults = 0;
	std::string error;
	for (auto _ : state) {
		Measure m;
		if (!run_child(reader, fd, m, error)) {
			state.SkipWithError(error.c_str());
			break;
		}
		state.SetIterationTime(m.seconds);
		faults += m.faults;
	}
	if (error.empty() && state.iterations() > 0)
		state.counters["faults"] = double(faults) / double(state.iterations());
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bench_documents::document(which).size()));
	state.SetLabel(bench_documents::NAMES[which]);
}

} // namespace bench_once
