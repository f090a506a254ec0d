/*
 * Keeps one process-wide table that callers change through the returned reference; a reset
 * overwrites the whole table.
 */
#include "foundation/io/system_calls.h"

#include <sys/stat.h>

namespace gorvane {

namespace {
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
SystemCalls _calls = {real_fstat};
} // namespace

SystemCalls &system_calls() { return _calls; }
void reset_system_calls() { _calls = SystemCalls{real_fstat}; }

} // namespace gorvane
