// The lock's take and leave against the system mutex (glibc's normal and recursive mutexes):
// uncontended in a process with one thread and in one where a second thread has started and idles
// (glibc's mutex skips its bus-locked instructions while the process has one thread, and hosts run
// their plug-ins on one thread), and contended by CONTENDERS threads taking one lock. Each row is
// run twice, in this program and in a shared object loaded with dlopen as hosts load plug-ins (built
// like them: hidden symbols, position-independent code). The rows with one thread must run before
// any other (the order they are listed in): a process never has one thread again.
// per_pair is the time of one take and leave; contended, the wall time of all the threads' pairs
// over their number.

#include "take_and_leave.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/single_threaded.h>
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

using TakeAndLeave = void (*)(int, int64_t);

// The shared object beside the program.
TakeAndLeave in_plugin()
{
	static TakeAndLeave loaded = [] {
		char self[4096];
		const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
		std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
		path = path.substr(0, path.rfind('/') + 1) + RECURSIVE_LOCK_BENCH_PLUGIN;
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
				std::string("lock/contended/") + (plugin ? "plugin/" : "program/") + c.name;
			const Contender contender = c.contender;
			benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
				contended(state, plugin ? in_plugin() : recursive_lock_bench_take_and_leave, contender);
			})->UseManualTime();
		}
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
