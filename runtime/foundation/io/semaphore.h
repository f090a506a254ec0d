#pragma once

// Semaphore: a counting semaphore with a maximum count of 2147483647.

#include <semaphore.h>

#include <cstdint>

namespace gorvane {

class Semaphore
{
public:
	explicit Semaphore(uint32_t initial_count = 0);
	~Semaphore();
	Semaphore(const Semaphore &) = delete;
	Semaphore &operator=(const Semaphore &) = delete;

	// Adds `count`.
	void signal(uint32_t count = 1);
	// Blocks without time-out until one count can be taken.
	void wait();
	// Takes one count when one is there; never blocks.
	bool try_wait();

private:
	sem_t _semaphore;
};

} // namespace gorvane
