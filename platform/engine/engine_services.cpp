// The small tables: ready gate, window, profiler, error reports, threads and mutexes, crash
// handlers.

#include "engine_internal.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <new>
#include <thread>

// Implements the small services a plug-in calls through tables: a ready flag, a window handle,
// profiler scopes, assert reports, threads, mutexes and crash handlers. Nearly all their state
// sits in one ServiceState behind one mutex; the profiler depth is kept per thread instead.
// services_start sets the ready flag and clears the counters. services_stop joins threads nobody
// joined and reports them, together with scopes left open on the stopping thread.
struct engine::EngineThread
{
	std::thread thread;
	std::string name;
};

// Built inside a block from a plug-in's allocator, so it is released through destroy_mutex and
// never with delete.
struct engine::EngineMutex
{
	std::mutex mutex;
};

namespace engine {
namespace {

struct ServiceState
{
	std::mutex mutex;
	bool ready = true;
	// Scope names are usually literals: found by the caller's address first, by text otherwise.
	struct Scope
	{
		const char *address;
		std::string name;
		int count;
	};
	std::vector<Scope> scopes;
	std::list<std::string> report_texts; // texts handed out stay valid for the run
	// Holds threads created but not yet joined; whatever is left at stop is reported.
	std::list<EngineThread *> threads;
	std::vector<int> crash_kinds;
};
ServiceState &service_state()
{
	static ServiceState s;
	return s;
}

thread_local int t_profiler_depth = 0;

// ---- ready, window ----
int g_ready_token = 0;
int g_window_token = 0;

// Only the address of the token matters: is_ready compares it and answers 0 for any other handle,
// even when the engine is ready.
void *ready_handle() { return &g_ready_token; }
int is_ready(void *handle)
{
	std::lock_guard<std::mutex> lock(service_state().mutex);
	return handle == &g_ready_token && service_state().ready ? 1 : 0;
}
void *native_window(int index) { return index == 0 ? &g_window_token : nullptr; }

// ---- profiler ----
int *scope_counter(ServiceState &s, const char *name)
{
	// The caller holds the mutex, and must use the returned pointer before a scope is added, since
	// a growing vector moves its elements. An address is taken as a match without comparing text,
	// so a name must not change in place.
	for (auto &scope : s.scopes) {
		if (scope.address == name)
			return &scope.count;
	}
	// Finds the same name held at another address, as when two modules each have their own copy of
	// a literal.
	for (auto &scope : s.scopes) {
		if (scope.name == name)
			return &scope.count;
	}
	return nullptr;
}

void begin_scope(const char *name)
{
	// Raised even for a null name, so that each begin_scope still pairs with one end_scope.
	++t_profiler_depth;
	if (!name)
		name = "";
	std::lock_guard<std::mutex> lock(service_state().mutex);
	int *counter = scope_counter(service_state(), name);
	if (counter) {
		++*counter;
		return;
	}
	service_state().scopes.push_back({name, name, 1});
}
void end_scope()
{
	if (t_profiler_depth == 0) {
		engine_report_failure("profiler end_scope without an open scope");
		return;
	}
	--t_profiler_depth;
}

// ---- error ----
const char *report_text(const char *text)
{
	std::lock_guard<std::mutex> lock(service_state().mutex);
	service_state().report_texts.push_back(text ? text : "");
	// The texts are in a list because its nodes never move. In a vector, growth could move short
	// strings stored inside the string object and leave earlier pointers dangling.
	return service_state().report_texts.back().c_str();
}
void report_assert(
	int line, const char *function, const char *file, const char *expression, const char *report)
{
	// Null texts are replaced because passing null to %s is undefined.
	engine_report_failure("%s\n  at %s:%d in %s: %s", report ? report : "", file ? file : "?", line,
		function ? function : "?", expression ? expression : "");
}

// ---- threads ----
EngineThread *create_thread(const char *name, EngineThreadEntry entry, void *user, int)
{
	auto *thread = new EngineThread;
	// Set before the thread starts, because the new thread reads it at once.
	thread->name = name ? name : "";
	thread->thread = std::thread([thread, entry, user] {
		// Linux limits a thread name to 15 characters and refuses longer ones, so the name is cut.
		pthread_setname_np(pthread_self(), thread->name.substr(0, 15).c_str());
		entry(user);
	});
	std::lock_guard<std::mutex> lock(service_state().mutex);
	service_state().threads.push_back(thread);
	return thread;
}
void join_thread(EngineThread *thread)
{
	{
		std::lock_guard<std::mutex> lock(service_state().mutex);
		auto &threads = service_state().threads;
		// Looks for the pointer without following it, so a handle that was already joined is
		// reported and not deleted twice.
		auto it = std::find(threads.begin(), threads.end(), thread);
		if (it == threads.end()) {
			engine_report_failure("join_thread of an unknown thread");
			return;
		}
		threads.erase(it);
	}
	// Joined outside the lock, since the thread may need the same mutex to finish, for example in
	// begin_scope.
	thread->thread.join();
	delete thread;
}
EngineMutex *create_mutex(EngineAllocatorHandle handle)
{
	void *block = detail::allocate_for(handle, sizeof(EngineMutex), alignof(EngineMutex));
	// Null when the allocation failed, so a plug-in has to check the result.
	return block ? new (block) EngineMutex : nullptr;
}
void destroy_mutex(EngineMutex *mutex, EngineAllocatorHandle handle)
{
	if (!mutex)
		return;
	// The object was built in place, so its destructor is called by hand before the block goes
	// back. The handle must be the one given to create_mutex.
	mutex->~EngineMutex();
	detail::deallocate_for(handle, mutex);
}
void lock(EngineMutex *mutex) { mutex->mutex.lock(); }
void unlock(EngineMutex *mutex) { mutex->mutex.unlock(); }

// ---- crash ----
[[noreturn]] void crash(int kind)
{
	std::fprintf(stderr, "engine: crash handler of kind %d called\n", kind);
	// Flushed by hand, because _Exit leaves without running destructors or exit handlers.
	std::fflush(stderr);
	std::_Exit(3);
}
// Each handler carries its kind as a fixed number, matching the case in crash_handler that returns
// it.
long exception_filter(void *) { crash(0); }
void abort_signal(int) { crash(1); }
void terminate_handler() { crash(2); }
void unexpected_handler() { crash(3); }
void purecall_handler() { crash(4); }

void *crash_handler(int kind)
{
	{
		std::lock_guard<std::mutex> lock(service_state().mutex);
		// Recorded before the kind is checked, so requests for unknown kinds are listed too,
		// although they get null.
		service_state().crash_kinds.push_back(kind);
	}
	switch (kind) {
	case 0: return reinterpret_cast<void *>(&exception_filter);
	case 1: return reinterpret_cast<void *>(&abort_signal);
	case 2: return reinterpret_cast<void *>(&terminate_handler);
	case 3: return reinterpret_cast<void *>(&unexpected_handler);
	case 4: return reinterpret_cast<void *>(&purecall_handler);
	default: return nullptr;
	}
}

EngineReadyApi g_ready = {ready_handle, {}, is_ready};
EngineWindowApi g_window = {{}, native_window};
EngineProfilerApi g_profiler = {{}, begin_scope, end_scope};
EngineErrorApi g_error = {report_text, nullptr, report_assert};
// Filled by position; an empty pair of braces holds the place of a slot with no function.
EngineThreadApi g_thread = {
	{}, create_thread, {}, join_thread, {}, create_mutex, destroy_mutex, lock, unlock};
EngineCrashApi g_crash = {crash_handler};

} // namespace

namespace detail {
EngineReadyApi *ready_table() { return &g_ready; }
EngineWindowApi *window_table() { return &g_window; }
EngineProfilerApi *profiler_table() { return &g_profiler; }
EngineErrorApi *error_table() { return &g_error; }
EngineThreadApi *thread_table() { return &g_thread; }
EngineCrashApi *crash_table() { return &g_crash; }

void services_start(const EngineOptions &options)
{
	std::lock_guard<std::mutex> lock(service_state().mutex);
	// Report texts are not cleared here, so pointers handed out in an earlier run stay valid.
	service_state().ready = options.ready;
	service_state().scopes.clear();
	service_state().crash_kinds.clear();
	t_profiler_depth = 0;
}

void services_stop()
{
	std::list<EngineThread *> threads;
	{
		std::lock_guard<std::mutex> lock(service_state().mutex);
		// The list is taken out under the lock and the threads joined without it, so a thread
		// still using a service can finish. Stopping waits for each of them.
		threads.swap(service_state().threads);
	}
	for (EngineThread *thread : threads) {
		engine_report_failure("thread `%s` was never joined", thread->name.c_str());
		thread->thread.join();
		delete thread;
	}
	if (t_profiler_depth != 0) {
		engine_report_failure("%d profiler scopes left open", t_profiler_depth);
		t_profiler_depth = 0;
	}
}
} // namespace detail

int engine_profiler_depth() { return t_profiler_depth; }

int engine_profiler_scope_count(const char *name)
{
	std::lock_guard<std::mutex> lock(service_state().mutex);
	int *counter = scope_counter(service_state(), name ? name : "");
	// A name that was never begun counts as 0.
	return counter ? *counter : 0;
}

std::vector<int> engine_crash_kinds_requested()
{
	std::lock_guard<std::mutex> lock(service_state().mutex);
	return service_state().crash_kinds;
}

} // namespace engine
