#pragma once

// crash_allocator: the thread-safe heap "crash_allocator" over a static 4 MiB buffer, in which the
// crash report is built. Made when the library is loaded, destroyed at unload; its leak check is
// skipped once a crash report has begun (the process is ending through it).

namespace gorvane {

class HeapAllocator;
HeapAllocator &crash_allocator();

} // namespace gorvane
