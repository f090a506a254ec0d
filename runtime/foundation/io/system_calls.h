#pragma once

// The system calls of the disk file system whose failures cannot be provoked from outside, as a
// table that tests may swap to inject a failure. Restore the defaults after use.

struct stat;

namespace gorvane {

struct SystemCalls
{
	int (*fstat)(int fd, struct stat *st);
};

// The table in use; defaults to the real calls.
SystemCalls &system_calls();
// Puts the real calls back.
void reset_system_calls();

} // namespace gorvane
