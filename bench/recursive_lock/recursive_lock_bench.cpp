// The lock's take and leave against the system mutex (glibc's normal and recursive mutexes):
// uncontended in a process with one thread and in one where a second thread has started and idles
// (glibc's mutex skips its bus-locked instructions while the process has one thread, and hosts run
// their plug-ins on one thread), and contended by CONTENDERS threads taking one lock. Each row is
// run twice, in this program and in a shared object loaded with dlopen as hosts load plug-ins (built
// like them: hidden symbols, position-independent code). The rows with one thread must run before
// any other (the order they are listed in): a process never has one thread again. The forked_child
// rows run the pairs in the child of a fork, on the thread that forked, timed there. The load row
// loads and unloads a shared object that no other row loads, whose copy of the lock's code learns
// at each load (recursive_lock_bench_load_and_unload alone, for callgrind's --toggle-collect).
// per_pair is the time of one take and leave; contended, the wall time of all the threads' pairs
// over their number.

#include "take_and_leave.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/single_threaded.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace recursive_lock_bench;

namespace {

// Pairs a benchmark iteration runs: the call into the loop costs nothing beside them.
constexpr int64_t PAIRS = 1000;
// Threads of a contended row, and the pairs each runs an iteration.
constexpr int CONTENDERS = 8;
constexpr int64_t CONTENDED_PAIRS = 20000;
// Pairs a forked child runs: enough that the fork costs nothing beside them.
constexpr int64_t FORKED_PAIRS = 1000000;

using TakeAndLeave = void (*)(int, int64_t);

// The path of the file `name` in the program's folder.
std::string beside_the_program(const char *name)
{
	char self[4096];
	const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	const std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
	return path.substr(0, path.rfind('/') + 1) + name;
}

// The shared object beside the program.
TakeAndLeave in_plugin()
{
	static TakeAndLeave loaded = [] {
		const std::string path = beside_the_program(RECURSIVE_LOCK_BENCH_PLUGIN);
		void *plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		void *entry = plugin ? dlsym(plugin, "recursive_lock_bench_take_and_leave") : nullptr;
		if (!entry) {
			std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
			std::exit(1);
		}
		return reinterpret_cast<TakeAndLeave>(entry);
	}();
	return loaded;
}

// A second thread that stays for the rest of the process, asleep.
void start_idle_thread()
{
	static const bool started = [] {
		std::thread([] {
			for (;;)
				pause();
		}).detach();
		return true;
	}();
	(void)started;
}

void take_and_leave(benchmark::State &state, TakeAndLeave run, Contender contender, bool two_threads)
{
	if (two_threads)
		start_idle_thread();
	else if (!__libc_single_threaded) {
		state.SkipWithError("a second thread has already started: run the one-thread rows first");
		return;
	}
	for (auto _ : state)
		run(contender, PAIRS);
	state.counters["per_pair"] = benchmark::Counter(
		double(state.iterations()) * PAIRS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// FORKED_PAIRS pairs in the child of a fork, on the forking thread; an iteration's time is the
// child's time of them, sent back through a pipe.
void in_forked_child(benchmark::State &state, TakeAndLeave run, Contender contender)
{
	for (auto _ : state) {
		int ends[2];
		if (pipe(ends) != 0) {
			state.SkipWithError("no pipe");
			return;
		}
		const pid_t child = fork();
		if (child == 0) {
			close(ends[0]);
			const auto start = std::chrono::steady_clock::now();
			run(contender, FORKED_PAIRS);
			const double seconds =
				std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			_exit(write(ends[1], &seconds, sizeof seconds) == ssize_t(sizeof seconds) ? 0 : 1);
		}
		close(ends[1]);
		double seconds = -1;
		const bool answered = child > 0 && read(ends[0], &seconds, sizeof seconds) == ssize_t(sizeof seconds);
		close(ends[0]);
		int status = 0;
		if (child > 0)
			waitpid(child, &status, 0);
		if (!answered) {
			state.SkipWithError("the child did not answer");
			return;
		}
		state.SetIterationTime(seconds);
	}
	state.counters["per_pair"] = benchmark::Counter(
		double(state.iterations()) * FORKED_PAIRS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Loads the shared object at `path` and unloads it; false when it did not load.
extern "C" [[gnu::noinline]] bool recursive_lock_bench_load_and_unload(const char *path)
{
	void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!plugin)
		return false;
	dlclose(plugin);
	return true;
}

namespace {

void load_and_unload(benchmark::State &state)
{
	const std::string path = beside_the_program(RECURSIVE_LOCK_BENCH_LOADED_PLUGIN);
	for (auto _ : state)
		if (!recursive_lock_bench_load_and_unload(path.c_str())) {
			state.SkipWithError(dlerror());
			return;
		}
}

// CONTENDERS threads, started together, each run CONTENDED_PAIRS pairs on the one lock; an
// iteration's time runs from their start to the last one's end (thread starts not counted).
void contended(benchmark::State &state, TakeAndLeave run, Contender contender)
{
	for (auto _ : state) {
		std::atomic<bool> go{false};
		std::atomic<int> ready{0};
		std::vector<std::thread> threads;
		for (int i = 0; i < CONTENDERS; ++i)
			threads.emplace_back([&] {
				++ready;
				while (!go.load(std::memory_order_acquire))
					std::this_thread::yield();
				run(contender, CONTENDED_PAIRS);
			});
		while (ready < CONTENDERS)
			std::this_thread::yield();
		const auto start = std::chrono::steady_clock::now();
		go.store(true, std::memory_order_release);
		for (std::thread &t : threads)
			t.join();
		state.SetIterationTime(
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	state.counters["per_pair"] = benchmark::Counter(double(state.iterations()) * CONTENDERS * CONTENDED_PAIRS,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_rows()
{
	const struct
	{
		const char *name;
		Contender contender;
	} contenders[] = {
		{"recursive_lock", RECURSIVE_LOCK},
		{"system_mutex", SYSTEM_MUTEX},
		{"system_recursive_mutex", SYSTEM_RECURSIVE_MUTEX},
	};
	for (bool two_threads : {false, true})
		for (bool plugin : {false, true})
			for (const auto &c : contenders) {
				const std::string name = std::string("lock/") +
					(two_threads ? "two_threads/" : "one_thread/") + (plugin ? "plugin/" : "program/") +
					c.name;
				const Contender contender = c.contender;
				benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
					take_and_leave(state, plugin ? in_plugin() : recursive_lock_bench_take_and_leave,
						contender, two_threads);
				});
			}
	for (bool plugin : {false, true})
		for (const auto &c : contenders) {
			const std::string name =
				std::string("lock/forked_child/") + (plugin ? "plugin/" : "program/") + c.name;
			const Contender contender = c.contender;
			benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
				in_forked_child(state, plugin ? in_plugin() : recursive_lock_bench_take_and_leave, contender);
			})->UseManualTime();
		}
	for (bool plugin : {false, true})
		for (const auto &c : contenders) {
			const std::string name =
				std::string("lock/contended/") + (plugin ? "plugin/" : "program/") + c.name;
			const Contender contender = c.contender;
			benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
				contended(state, plugin ? in_plugin() : recursive_lock_bench_take_and_leave, contender);
			})->UseManualTime();
		}
	benchmark::RegisterBenchmark("load/plugin", load_and_unload)->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
	register_rows();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
