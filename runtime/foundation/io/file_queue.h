#pragma once

// The file queue: one worker thread, "file_queue", that reads ranges of open files, opens files
// for input and closes files, in order of arrival, off the calling thread.
//  - A request id comes back at once (0 for the first, then counting up); the caller later polls it
//    (ready), blocks on it (wait) or lets go of it (free). Freeing an unfinished request cancels it:
//    the worker still runs it, but its outcome is discarded by a later clean-up.
//  - Staged reads (read) land in a block of the queue's own and are copied to the destination on
//    the caller's thread when it waits or polls; a cancelled read never touches the destination.
//  - The queue exists between init and shutdown. Without it, read_blocking and close act directly on
//    the calling thread; every other call is an assertion ("_global_file_queue").
//  - Shutdown still closes the files of close requests that were queued but not yet run.

#include "foundation/io/system_file.h"
#include "foundation/memory/auto_ptr.h"

#include <cstdint>

namespace gorvane {

class Allocator;
class IFileSystem;
class InputBuffer;
class ThreadManager;
class FileQueue;

namespace file_queue {

// Creates the queue in `a` and starts its worker through `tm`; asserts "_global_file_queue == nullptr".
FileQueue *init(Allocator &a, ThreadManager &tm);
// Stops the worker and destroys the queue; asserts "_global_file_queue != nullptr".
void shutdown(Allocator &a);
// True between init and shutdown.
bool exists();

// Posts a staged read of `size` bytes at `position` into `destination`.
uint32_t read(SystemFile &file, uint64_t position, void *destination, uint32_t size);
// Reads at once: through the queue when it runs, else directly. Returns the bytes read (fewer at
// the end of the file) or -1 on an error (errno tells which).
int64_t read_blocking(SystemFile &file, uint64_t position, void *destination, uint32_t size);
// The outcome of a finished read request: as read_blocking. Asserts "r.ready".
int64_t read_result(uint32_t id);
// Posts an open for input of `filename` through `fs`; asserts
// "strlen32(file) + 1 < OpenInputRequestData::MAX_FILENAME_LENGTH".
uint32_t open_input(IFileSystem &fs, const char *filename);
// Takes the opened buffer out of a ready open request; asserts "r.ready".
SharedPtr<InputBuffer> open_input_result(uint32_t id);
// Closes the file: through the queue when it runs (posted and let go at once), else directly.
void close(SystemFile &file);

// Whether the request has finished (never blocks).
bool ready(uint32_t id);
// Blocks until the request has finished.
void wait(uint32_t id);
// Lets go of a finished request, or cancels an unfinished one; an unknown id does nothing.
void free(uint32_t id);

} // namespace file_queue
} // namespace gorvane
