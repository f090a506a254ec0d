#include "foundation/thread/critical_section.h"

#include <atomic>

namespace gorvane {

namespace {
std::atomic<uint64_t> contentions{0};
}

CriticalSection::CriticalSection(uint64_t profiler_token) : _profiler_token(profiler_token)
{
	pthread_mutexattr_t attributes;
	pthread_mutexattr_init(&attributes);
	pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&_mutex, &attributes);
	pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&_mutex); }

void CriticalSection::lock(const char *)
{
	if (pthread_mutex_trylock(&_mutex) == 0)
		return;
	contentions.fetch_add(1, std::memory_order_relaxed);
	for (int i = 0; i < critical_section::SPIN_COUNT; ++i) {
		__builtin_ia32_pause();
		if (pthread_mutex_trylock(&_mutex) == 0)
			return;
	}
	profiler::Scope scope(_profiler_token);
	pthread_mutex_lock(&_mutex);
}

void CriticalSection::unlock() { pthread_mutex_unlock(&_mutex); }

uint64_t critical_section::contention_count() { return contentions.load(std::memory_order_relaxed); }

} // namespace gorvane
