#pragma once

// What logging and crash reports ask of the thread manager, answered for a process that has none:
// no thread has a name and no thread counts as the main thread (the caller's default).

namespace gorvane {
namespace thread_names {

// The calling thread's name, "" without a thread manager.
inline const char *current_thread_name() { return ""; }

// Whether the calling thread is the main thread; `without_manager` when no thread manager exists.
inline bool is_main_thread(bool without_manager) { return without_manager; }

} // namespace thread_names
} // namespace gorvane
