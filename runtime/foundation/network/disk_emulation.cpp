/*
 * Models one disk head with process-wide atomics: the file read last and an expected position. A
 * read of another file, or the first read after a jump, charges a seek and sleeps; a read that
 * continues only moves the position on.
 */
#include "foundation/network/disk_emulation.h"

#include <atomic>
#include <time.h>

namespace gorvane {
namespace disk_emulation {

namespace {
std::atomic<float> _seek_time{0.0f};
std::atomic<const SystemFile *> _current_file{nullptr};
std::atomic<uint64_t> _expected_position{0};
std::atomic<uint64_t> _seeks{0};

void sleep_milliseconds(uint32_t ms)
{
	timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// An interrupted nanosleep leaves the unslept rest in t, so the loop sleeps only that.
	while (nanosleep(&t, &t) != 0) {
	}
}
} // namespace

void set_seek_time(float seconds) { _seek_time.store(seconds, std::memory_order_relaxed); }
float seek_time() { return _seek_time.load(std::memory_order_relaxed); }

uint32_t seek_milliseconds(float seconds)
{
	// The negated test also turns NaN into 0.
	if (!(seconds > 0.0f))
		return 0;
	return uint32_t(seconds * 1000.0f);
}

void seek()
{
	_seeks.fetch_add(1, std::memory_order_relaxed);
	uint32_t ms = seek_milliseconds(seek_time());
	if (ms)
		sleep_milliseconds(ms);
}

void open() { seek(); }

void read(const SystemFile *file, uint32_t size)
{
	if (_current_file.load(std::memory_order_relaxed) != file) {
		seek();
		_current_file.store(file, std::memory_order_relaxed);
		_expected_position.store(size, std::memory_order_relaxed);
		return;
	}
	_expected_position.fetch_add(size, std::memory_order_relaxed);
}

void set_position(const SystemFile *file, uint64_t position)
{
	// Forgetting the file lets the next read pay for the jump; the move itself does not sleep.
	if (_current_file.load(std::memory_order_relaxed) == file &&
		position != _expected_position.load(std::memory_order_relaxed))
		_current_file.store(nullptr, std::memory_order_relaxed);
}

uint64_t seeks() { return _seeks.load(std::memory_order_relaxed); }

} // namespace disk_emulation
} // namespace gorvane
