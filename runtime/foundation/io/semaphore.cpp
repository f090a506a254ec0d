/*
 * Wraps an unnamed POSIX semaphore shared by the threads of one process, and repeats waits that a
 * signal handler interrupts.
 */
#include "foundation/io/semaphore.h"

#include "foundation/error/assert.h"

#include <cerrno>

namespace gorvane {

Semaphore::Semaphore(uint32_t initial_count)
{
	int r = sem_init(&_semaphore, 0, initial_count);
	GV_ASSERT(r == 0);
}

Semaphore::~Semaphore() { sem_destroy(&_semaphore); }

void Semaphore::signal(uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		sem_post(&_semaphore);
}

void Semaphore::wait()
{
	while (sem_wait(&_semaphore) != 0 && errno == EINTR) {
	}
}

bool Semaphore::try_wait()
{
	for (;;) {
		if (sem_trywait(&_semaphore) == 0)
			return true;
		// A count of zero gives EAGAIN, which ends the loop.
		if (errno != EINTR)
			return false;
	}
}

} // namespace gorvane
