#pragma once

// Disk emulation: makes the local disk cost a configured seek time per operation, so that loading
// code can be tried under the timing of a slow medium.
//  - One seek is charged for every file-system operation that reaches the disk (open) and for every
//    read that does not continue where the previous read of the same file ended.
//  - A file is known by the address of its SystemFile record, not by its handle.
//  - The state is process-wide and unlocked (atomics only, so that threads do not race); interleaved
//    reads of two threads simply count as seeks. With a seek time of 0 nothing sleeps.

#include <cstdint>

namespace gorvane {

struct SystemFile;

namespace disk_emulation {

// Seconds one emulated seek costs; 0 or less switches the emulation off.
void set_seek_time(float seconds);
float seek_time();

// One emulated seek: sleeps seek_time * 1000 milliseconds, truncated to a whole number.
void seek();
// One seek, charged at the start of every file-system operation that reaches the disk.
void open();
// Called before `size` bytes of `file` are read.
void read(const SystemFile *file, uint32_t size);
// Called before `file` moves to `position`.
void set_position(const SystemFile *file, uint64_t position);

// The whole milliseconds one seek sleeps at the given seek time.
uint32_t seek_milliseconds(float seconds);
// Seeks charged since the start of the process (for diagnostics and tests).
uint64_t seeks();

} // namespace disk_emulation
} // namespace gorvane
