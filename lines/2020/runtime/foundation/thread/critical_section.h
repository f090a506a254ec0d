#pragma once

// CriticalSection: a re-entrant lock (a thread may take it again while it holds it), as the
// operating system's critical sections are. Taking a free section costs one atomic operation (none
// while the process has one thread); a thread that finds it held spins up to 4000 times, then sleeps.
//  - Taking a section that another thread holds adds one to the process-wide contention counter.
//  - When a profiler token is set and the profiler runs, the blocking wait is timed under it.
//  - The name callers pass when taking it is not used; it documents the call site.

#include <cstdint>
#include <new>

#include "foundation/thread/profiler.h"
#include "recursive_lock/recursive_lock.h"

namespace gorvane {

class CriticalSection
{
public:
	explicit CriticalSection(uint64_t profiler_token = profiler::NO_TOKEN) : _profiler_token(profiler_token)
	{}
	CriticalSection(const CriticalSection &) = delete;
	CriticalSection &operator=(const CriticalSection &) = delete;

	void lock(const char * /*name*/ = nullptr)
	{
		if (!_lock.try_lock())
			lock_contended();
	}
	void unlock() { _lock.unlock(); }
	uint64_t profiler_token() const { return _profiler_token; }

private:
	// Counts the contention, spins, then sleeps timed under the profiler token.
	void lock_contended();

	recursive_lock::RecursiveLock _lock;
	uint64_t _profiler_token;
};

// Holds a section for a scope; a null section holds nothing.
class CriticalSectionHolder
{
public:
	explicit CriticalSectionHolder(CriticalSection *cs, const char *name = nullptr) : _cs(cs)
	{
		if (_cs)
			_cs->lock(name);
	}
	explicit CriticalSectionHolder(CriticalSection &cs, const char *name = nullptr)
		: CriticalSectionHolder(&cs, name)
	{}
	~CriticalSectionHolder()
	{
		if (_cs)
			_cs->unlock();
	}
	CriticalSectionHolder(const CriticalSectionHolder &) = delete;
	CriticalSectionHolder &operator=(const CriticalSectionHolder &) = delete;

private:
	CriticalSection *_cs;
};

// A process-wide section made at load and never destroyed: the fatal road may end the process
// (running the exit handlers) while a thread holds it.
enum class ProcessSection
{
	DEADLOCK_DETECTOR,
	CRASH_CALLBACKS,
	TEMP_POOL_LIST,
};
template <ProcessSection Which> CriticalSection &process_section()
{
	alignas(CriticalSection) static unsigned char storage[sizeof(CriticalSection)];
	static CriticalSection *section = new (storage) CriticalSection();
	return *section;
}

namespace critical_section {
constexpr int SPIN_COUNT = 4000;
// Times any section of the process was found held by another thread.
uint64_t contention_count();
} // namespace critical_section

} // namespace gorvane
