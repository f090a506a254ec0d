/*
 * Serves the crash road with plain system and C library calls: the proc file system, a trap
 * signal, the standard error stream and exit.
 */
#include "foundation/error/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/error/crash_hooks.h"

namespace gorvane {
namespace process {

bool debugger_attached()
{
	const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char text[4096];
	ssize_t n;
	// A signal can interrupt the read, which is then repeated. One byte stays free for the
	// terminator.
	do
		n = read(fd, text, sizeof text - 1);
	while (n < 0 && errno == EINTR);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = 0;
	const char *tracer = std::strstr(text, "TracerPid:");
	// The 10 skips "TracerPid:" itself and atoi skips the blank after it; 0 means no tracer.
	return tracer && std::atoi(tracer + 10) != 0;
}

void breakpoint() { raise(SIGTRAP); }

void show_fatal_box(const char *title, const char *text)
{
	std::fprintf(stderr, "%s\n%s\n", title, text);
	std::fflush(stderr);
}

void exit(uint32_t code)
{
	if (crash_hooks().exit)
		crash_hooks().exit(code);
	std::exit(int(code));
}

} // namespace process
} // namespace gorvane
