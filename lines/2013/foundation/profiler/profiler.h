#pragma once

// An instrumenting frame profiler.
//
// Each recording thread owns a ThreadProfiler (installed in a thread-local slot by
// profiler::acquire_thread_profiler) and records scopes into it as 32-byte events without locking.
// When the thread's outermost scope closes, its batch moves into the Profiler, which drops scopes
// shorter than a microsecond, reports stalls (a warning "Stall:..." of system "Profiler"), times
// scopes somebody asked about (scope_time) and, while sending is on, sends the frame's events to the
// console server's clients at most once per 10 ms: "profiler_strings" (names not yet sent, keys as
// eight upper-case hex digits), "profiler_threads" (thread keys as "%x" and names) and
// "profiler_data" (the events as payload; skipped while a client's ring is 70% full).
//
// Locks: the profiler lock comes before the console server lock (update sends while holding it). A
// thread profiler hands its batch over only when the profiler lock is free or already its own, and
// otherwise keeps the events for its next outermost close, so a scope that closes while its thread
// holds the server lock never waits for the profiler.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace gorvane {

class ThreadManager;
class Profiler;

enum ProfilerEventKind : uint32_t
{
	BEGIN = 0,
	END = 1,
};

// Held in memory in this layout and sent unchanged (little-endian).
struct ProfilerEvent
{
	uint32_t kind;
	// The name's key (profiler_names.h).
	uint32_t name;
	int64_t counter;
	uint64_t cycles;
	uint32_t thread;
	uint32_t processor;
};
static_assert(sizeof(ProfilerEvent) == 32, "the wire event is 32 bytes");

class ThreadProfiler
{
public:
	ThreadProfiler(Allocator &allocator, Profiler *owner);
	~ThreadProfiler();

	void begin_scope(const char *name);
	// Asserts "_size > 0" when no scope is open.
	void end_scope();

	uint32_t _reference_count;
	TraceAllocator _allocator;
	Profiler *_owner;
	Vector<ProfilerEvent> _events;
	Vector<ProfilerEvent> _stack;
	uint32_t _thread_key;
};

struct ScopeRequest
{
	explicit ScopeRequest(Allocator &a) : name(a), age(0) {}
	DynamicString name;
	uint32_t age;
};

struct WatchedScope
{
	uint32_t name;
	uint32_t age;
	uint32_t count;
	uint64_t total;
	uint64_t last_begin;
};

class Profiler
{
public:
	static constexpr float STALL_THRESHOLD = 0.1f;
	static constexpr double MERGE_LIMIT = 0.000001;
	static constexpr uint32_t MAX_AGE = 10;
	static constexpr double SEND_INTERVAL = 0.01;
	static constexpr uint32_t RING_PERCENT_LIMIT = 70;

	Profiler(Allocator &allocator, ThreadManager *threads);
	~Profiler();

	// Takes a thread's batch (see the header comment); waits for the lock.
	void add_events(const Vector<ProfilerEvent> &batch);
	// The same when the lock is free or the caller's; false, taking nothing, when another thread holds it.
	bool try_add_events(const Vector<ProfilerEvent> &batch);
	void update();
	// Seconds spent in the named scope in the last updated frame, and how often it began; 0 (and a
	// request to watch it) until an update has seen it.
	double scope_time(const char *name, uint32_t &count);
	void clear();

	// How an owner switches the profiler: sending to console clients, and the pause loop.
	void set_sending(bool on);
	void set_paused(bool on);
	void set_stall_threshold(float seconds);
	bool sending();
	bool paused();
	// The frame's events, for inspection.
	uint32_t event_count();
	ProfilerEvent event(uint32_t i);
	// The profiler lock, for an owner that must hold the profiler still across several calls.
	CriticalSection &lock() { return _lock; }

private:
	void take_events(const Vector<ProfilerEvent> &batch);
	void check_stall(const Vector<ProfilerEvent> &batch);
	void update_scope_requests();
	void update_watched_scopes();
	void send_profiler_data();

	TraceAllocator _allocator;
	CriticalSection _lock;
	Vector<ProfilerEvent> _events;
	Vector<ScopeRequest> _requests;
	Vector<WatchedScope> _watched;
	int64_t _frequency;
	int64_t _last_send;
	bool _sending;
	// One flag per name key: sent to the present clients.
	Vector<char> _sent_strings;
	bool _paused;
	float _stall_threshold;
	ThreadManager *_threads;
	uint32_t _nesting;
};

// Opens a scope when made, closes it when destroyed.
class ProfilerScope
{
public:
	explicit ProfilerScope(const char *name);
	~ProfilerScope();
	ProfilerScope(const ProfilerScope &) = delete;
	ProfilerScope &operator=(const ProfilerScope &) = delete;
};

// An outer scope with inner scopes one after another.
class ProfilerDynamicScope
{
public:
	explicit ProfilerDynamicScope(const char *name);
	~ProfilerDynamicScope();
	// Ends the inner scope if one is open and begins one with the name.
	void next(const char *name);
	ProfilerDynamicScope(const ProfilerDynamicScope &) = delete;
	ProfilerDynamicScope &operator=(const ProfilerDynamicScope &) = delete;

private:
	bool _inner_open;
};

namespace profiler {
ThreadProfiler *thread_profiler();
bool has_thread_profiler();
void set_thread_profiler(ThreadProfiler *tp);

// On the calling thread's ThreadProfiler, which must exist.
void begin_scope(const char *name);
void end_scope();

void acquire_thread_profiler(Allocator &allocator, Profiler *owner);
void release_thread_profiler(Allocator &allocator);
ThreadProfiler *replace_thread_profiler(Allocator &allocator, Profiler *owner);
void restore_thread_profiler(Allocator &allocator, ThreadProfiler *tp);
} // namespace profiler

} // namespace gorvane
