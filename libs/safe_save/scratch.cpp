// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace safe_save {

namespace {

constexpr size_t DEFAULT_NAME_MAX = 255;

} // namespace

using namespace detail;

// Random text for a scratch name, not tied to the process.
void detail::random_tag(char (&tag)[17])
{
	static std::atomic<uint64_t> counter{0};
	uint64_t bits = 0;
	if (::getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != ssize_t(sizeof(bits))) {
		struct timespec now = {};
		::clock_gettime(CLOCK_REALTIME, &now);
		bits = uint64_t(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^ uint64_t(now.tv_sec) ^
			(++counter * 0xbf58476d1ce4e5b9ull) ^ uint64_t(uintptr_t(&bits));
	}
	std::snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(bits));
}

size_t detail::name_max(int folder)
{
	const long n = ::fpathconf(folder, _PC_NAME_MAX);
	return n > 0 ? size_t(n) : DEFAULT_NAME_MAX;
}

int detail::name_unnamed(const Save &save, int fd, char *out)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
	return with_fresh_scratch_name(save, out, [&](const char *name) {
		int r = ::linkat(AT_FDCWD, proc, save._folder, name, AT_SYMLINK_FOLLOW);
		if (r != 0 && errno == ENOENT)
			// No /proc: the descriptor itself (which needs the right to read any file by handle).
			r = ::linkat(fd, "", save._folder, name, AT_EMPTY_PATH);
		return r == 0 ? 0 : errno;
	});
}

int detail::open_elsewhere(const Calls &calls)
{
	const char *tmp = ::getenv("TMPDIR");
	const int dir = ::open(tmp && *tmp ? tmp : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
	int fd = dir >= 0 ? calls.open_unnamed(dir, O_RDWR | O_CLOEXEC, 0600) : -1;
	if (dir >= 0)
		::close(dir);
	if (fd < 0)
		fd = ::memfd_create("safe_save", MFD_CLOEXEC);
	return fd;
}

int scratch_name(const char *name, const char *tag, size_t limit, char *out, size_t size)
{
	char suffix[64];
	const int written = std::snprintf(suffix, sizeof(suffix), ".%s.partial", tag);
	if (written <= 0 || size_t(written) >= sizeof(suffix))
		return ENAMETOOLONG;
	const size_t suffix_length = size_t(written);
	size_t length = std::strlen(name);
	const size_t room = limit > suffix_length ? limit - suffix_length : 0;
	if (length > room) {
		length = room;
		// Whole characters only: a cut inside one drops it.
		while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
			--length;
	}
	if (length + suffix_length >= size)
		return ENAMETOOLONG;
	std::memmove(out, name, length);
	std::memcpy(out + length, suffix, suffix_length + 1);
	return 0;
}

} // namespace safe_save
