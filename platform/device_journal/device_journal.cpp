/*
 * Formats a printf-style line and appends it to the file an environment variable names, opening
 * and closing that file for each line, with the last opened path shared by all threads under one
 * mutex.
 */
#include "device_journal/device_journal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace device_journal {

namespace {

std::mutex started_lock;
std::string started_path;

// The first line a process writes to a journal starts it afresh, so a run never reads the
// lines of an earlier one.
int open_journal(const char *path)
{
	// Held through the open, so a truncation is done before another thread gets a descriptor to
	// write with.
	std::lock_guard<std::mutex> hold(started_lock);
	int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
	if (started_path != path) {
		started_path = path;
		flags |= O_TRUNC;
	}
	return ::open(path, flags, 0644);
}

void append(const char *path, const std::string &line)
{
	int fd = open_journal(path);
	if (fd < 0)
		return;
	const char *at = line.data();
	size_t left = line.size();
	while (left > 0) {
		ssize_t n = ::write(fd, at, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		at += n;
		left -= static_cast<size_t>(n);
	}
	::close(fd);
}

} // namespace

void write_line(const char *variable, const char *format, ...)
{
	const char *path = std::getenv(variable);
	if (path == nullptr || *path == '\0')
		return;
	va_list args;
	va_start(args, format);
	va_list copy;
	// Measuring uses up its argument list, so it works on a copy and args stays fresh for the real
	// formatting.
	va_copy(copy, args);
	int length = std::vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	if (length < 0) {
		va_end(args);
		return;
	}
	std::string line(static_cast<size_t>(length) + 1, '\0');
	std::vsnprintf(line.data(), line.size(), format, args);
	va_end(args);
	// The byte reserved for the terminator becomes the line break: "abc" measures 3, gets 4 bytes
	// and ends as "abc\n".
	line.back() = '\n';
	append(path, line);
}

} // namespace device_journal
