#pragma once

// Emulated seek cost of a rotating disk: a seek sleeps seek_time seconds (whole milliseconds,
// truncated). A seek is charged by open(), by a read of another file than the last one read, and
// by the first read after a seek away from where the reads of the current file had got to.
// seek_time is 0 at start, so by default only the bookkeeping runs. The record is shared by all
// threads under a lock; it only decides when a delay is added.

#include <cstdint>

namespace gorvane {
namespace disk_emulation {

void seek();
void open();
void read(const void *file, uint64_t bytes);
void set_position(const void *file, uint64_t position);

// Seconds per emulated seek (no setter belongs to the library's users; tests and embedders).
void set_seek_time(float seconds);
// Where the emulated sleep goes (milliseconds); the default sleeps.
void set_sleep(void (*sleep_ms)(uint32_t));

} // namespace disk_emulation
} // namespace gorvane
