// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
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

int detail::name_unnamed(int folder, const char *name, int fd, char *out)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
	return with_fresh_scratch_name(folder, name, out, [&](const char *scratch) {
		int r = ::linkat(AT_FDCWD, proc, folder, scratch, AT_SYMLINK_FOLLOW);
		if (r != 0 && errno == ENOENT)
			// No /proc: the descriptor itself (which needs the right to read any file by handle).
			r = ::linkat(fd, "", folder, scratch, AT_EMPTY_PATH);
		return r == 0 ? 0 : errno;
	});
}

int detail::remove_own(const Calls &calls, int folder, const char *name, int fd)
{
	struct stat held, named;
	if (!name[0])
		return 0;
	if (::fstat(fd, &held) != 0)
		return errno;
	if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : errno;
	if (!same(named, uint64_t(held.st_dev), uint64_t(held.st_ino)))
		return 0;
	return calls.unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

void detail::tell_left(Save &save, const char *path)
{
	size_t used = std::strlen(save._left);
	const size_t length = std::strlen(path), separator = used ? 2 : 0;
	if (used + separator + length >= sizeof(save._left))
		return;
	if (separator) {
		std::memcpy(save._left + used, ", ", 2);
		used += 2;
	}
	std::memcpy(save._left + used, path, length + 1);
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

namespace {

const char OTHERS_FOLDER[] = "another user owns it";
const char OPEN_TO_ALL[] = "others may write it and it is not sticky";

} // namespace

bool detail::open_temporary_folder(int index, const TemporaryFolder *before, TemporaryFolder &place)
{
	place = TemporaryFolder();
	const char *path = "/tmp";
	place.label = "/tmp";
	if (index == 0) {
		path = ::getenv("TMPDIR");
		place.label = "$TMPDIR";
		if (!path || !*path)
			return false;
	}
	int folder = walk_to_folder(path, place.why);
	struct stat st;
	if (folder < 0 || ::fstat(folder, &st) != 0) {
		place.error = errno;
		close_quietly(folder);
		return true;
	}
	place.device = uint64_t(st.st_dev);
	place.inode = uint64_t(st.st_ino);
	if (before && before->device == place.device && before->inode == place.inode) {
		// The same folder again ($TMPDIR is /tmp): tried once.
		::close(folder);
		return false;
	}
	// What is put there must stay: no other user may own the folder, nor may anyone remove what is
	// in it.
	if (st.st_uid != ::geteuid() && st.st_uid != 0)
		place.why = OTHERS_FOLDER;
	else if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
		place.why = OPEN_TO_ALL;
	if (place.why) {
		place.error = EACCES;
		::close(folder);
		return true;
	}
	place.folder = folder;
	return true;
}

int detail::open_elsewhere(const Calls &calls, int from, uint64_t full, int &place)
{
	TemporaryFolder places[TEMPORARY_FOLDERS];
	int fd = -1;
	for (int i = from; i < TEMPORARY_FOLDERS && fd < 0; ++i) {
		if (!open_temporary_folder(i, i > from ? &places[i - 1] : nullptr, places[i]) || places[i].folder < 0)
			continue;
		struct stat st;
		if (::fstat(places[i].folder, &st) == 0 && uint64_t(st.st_dev) != full) {
			fd = calls.open_unnamed(places[i].folder, O_RDWR | O_CLOEXEC, 0600);
			place = i;
		}
		close_quietly(places[i].folder);
	}
	if (fd < 0) {
		fd = ::memfd_create("safe_save", MFD_CLOEXEC);
		place = TEMPORARY_FOLDERS;
	}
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
