/*
 * Remembers under one mutex the last file read and a running byte count of its reads, and sleeps
 * when a read turns to another file. set_position never sleeps; it forgets the current file, so
 * that the next read is charged.
 */
#include "foundation/io/disk_emulation.h"

#include <time.h>

#include <mutex>

#include "foundation/thread/profiler.h"

namespace gorvane {
namespace disk_emulation {

namespace {

void real_sleep(uint32_t ms)
{
	timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// nanosleep stores the remaining time back in t, so an interrupted sleep goes on with the
	// rest.
	while (nanosleep(&t, &t) != 0) {
	}
}

struct Record
{
	std::mutex lock;
	float seek_time = 0.0f;
	const void *current_file = nullptr;
	uint64_t expected_position = 0;
	void (*sleep)(uint32_t) = real_sleep;
};

Record &record()
{
	static Record r;
	return r;
}

} // namespace

void seek()
{
	Record &r = record();
	float seconds;
	void (*sleep)(uint32_t);
	{
		std::lock_guard<std::mutex> hold(r.lock);
		// The settings are copied so that the sleep runs without the lock and does not hold up
		// other threads.
		seconds = r.seek_time;
		sleep = r.sleep;
	}
	// Zero, negative and not-a-number times do nothing.
	if (!(seconds > 0.0f))
		return;
	static const uint64_t token = profiler::make_token("engine", "disk_emulation::seek()", 0xFF00FF);
	profiler::Scope scope(token);
	// Truncates to whole milliseconds: 0.0125 s sleeps 12 ms.
	sleep(uint32_t(seconds * 1000.0f));
}

void open() { seek(); }

void read(const void *file, uint64_t bytes)
{
	Record &r = record();
	{
		std::lock_guard<std::mutex> hold(r.lock);
		if (file == r.current_file) {
			r.expected_position += bytes;
			return;
		}
		r.current_file = file;
		r.expected_position = bytes;
	}
	// Called after the block because seek takes the same mutex, which cannot be locked twice by
	// one thread.
	seek();
}

void set_position(const void *file, uint64_t position)
{
	Record &r = record();
	std::lock_guard<std::mutex> hold(r.lock);
	// After reads of 100 and 50 bytes the count is 150: position 150 changes nothing, position 0
	// clears the file.
	if (file == r.current_file && position != r.expected_position)
		r.current_file = nullptr;
}

void set_seek_time(float seconds)
{
	std::lock_guard<std::mutex> hold(record().lock);
	record().seek_time = seconds;
}

void set_sleep(void (*sleep_ms)(uint32_t))
{
	std::lock_guard<std::mutex> hold(record().lock);
	record().sleep = sleep_ms ? sleep_ms : real_sleep;
}

} // namespace disk_emulation
} // namespace gorvane
