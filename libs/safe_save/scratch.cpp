// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include "utf8_text/character_cut.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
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

int detail::name_unnamed(int folder, const char *name, int fd, char *out, const char *mark, const Mark *made)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
	return with_fresh_scratch_name(
		folder, name, out,
		[&](const char *scratch) {
			// Marked before it has a name, so a named copy never lacks its mark: where the file
			// system holds none, it is not named.
			if (made)
				if (const int e = set_mark(fd, scratch, *made))
					return e;
			int r = ::linkat(AT_FDCWD, proc, folder, scratch, AT_SYMLINK_FOLLOW);
			if (r != 0 && errno == ENOENT)
				// No /proc: the descriptor itself (which needs the right to read any file by handle).
				r = ::linkat(fd, "", folder, scratch, AT_EMPTY_PATH);
			return r == 0 ? 0 : errno;
		},
		mark);
}

int detail::remove_named(const Calls &calls, int folder, const char *name, uint64_t device, uint64_t inode)
{
	struct stat named;
	if (!name[0] || folder < 0)
		return 0;
	for (int tries = 0;; ++tries) {
		if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
			return errno == ENOENT ? 0 : errno;
		if (!same(named, device, inode) || calls.unlinkat(folder, name, 0) == 0 || errno == ENOENT)
			return 0;
		const int e = errno;
		if ((e != EBUSY && e != EINTR) || tries == REMOVAL_TRIES)
			return e;
		const struct timespec step = {0, 10 * 1000 * 1000};
		::nanosleep(&step, nullptr);
	}
}

int detail::remove_own(const Calls &calls, int folder, const char *name, int &fd)
{
	struct stat held;
	const int e = fd < 0 ? EBADF : ::fstat(fd, &held) == 0 ? 0 : errno;
	close_quietly(fd);
	if (!name[0])
		return 0;
	return e ? e : remove_named(calls, folder, name, uint64_t(held.st_dev), uint64_t(held.st_ino));
}

void detail::add_path(char (&list)[PATH_MAX], const char *path)
{
	size_t used = std::strlen(list);
	const size_t length = std::strlen(path), separator = used ? 2 : 0;
	if (used + separator + length >= sizeof(list))
		return;
	if (separator) {
		std::memcpy(list + used, ", ", 2);
		used += 2;
	}
	std::memcpy(list + used, path, length + 1);
}

size_t detail::full_path(int folder, const char *name, char *out, size_t size)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", folder);
	const size_t name_length = std::strlen(name);
	const ssize_t n = ::readlink(proc, out, size);
	// The kernel's path of the folder, unless it is none (no /proc, a folder removed meanwhile).
	size_t at = 0;
	if (n > 0 && out[0] == '/' && size_t(n) + 1 + name_length < size &&
		!(size_t(n) > 10 && std::memcmp(out + n - 10, " (deleted)", 10) == 0)) {
		at = size_t(n);
		if (out[at - 1] != '/')
			out[at++] = '/';
	}
	const size_t length = at + name_length < size ? name_length : size - 1;
	std::memcpy(out + at, name, length);
	out[at + length] = 0;
	return at;
}

int scratch_name(const char *name, const char *tag, size_t limit, char *out, size_t size)
{
	char suffix[64];
	const int written = std::snprintf(suffix, sizeof(suffix), ".%s.partial", tag);
	if (written <= 0 || size_t(written) >= sizeof(suffix))
		return ENAMETOOLONG;
	const size_t suffix_length = size_t(written);
	const size_t room = limit > suffix_length ? limit - suffix_length : 0;
	// Whole characters only: a cut inside one drops it. Names are shorter than PATH_MAX.
	const size_t length = utf8_text::cut_size(name, uint32_t(std::strlen(name)), uint32_t(room));
	if (length + suffix_length >= size)
		return ENAMETOOLONG;
	std::memmove(out, name, length);
	std::memcpy(out + length, suffix, suffix_length + 1);
	return 0;
}

} // namespace safe_save
