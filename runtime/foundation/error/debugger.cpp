/*
 * Detects a tracer through the Linux process status file and stops by raising SIGTRAP.
 */
#include "foundation/error/debugger.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace gorvane {

bool is_debugger_present()
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return false;
	char line[256];
	long tracer = 0;
	while (std::fgets(line, sizeof line, status)) {
		if (std::strncmp(line, "TracerPid:", 10) == 0) {
			// Skips the 10-character label; the kernel gives 0 when nothing traces the process.
			std::sscanf(line + 10, "%ld", &tracer);
			break;
		}
	}
	std::fclose(status);
	return tracer != 0;
}

void debug_break() { std::raise(SIGTRAP); }

} // namespace gorvane
