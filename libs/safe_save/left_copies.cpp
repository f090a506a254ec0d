// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

// Where the random half of a kept copy's tag starts, counted back from the end of its name
// ("<random 8>.partial").
constexpr size_t RANDOM_FROM_END = 8 + 8;
constexpr size_t MARK = 8;

bool hex(const char *text, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
			return false;
	return true;
}

// `name` in `folder`, a whole copy this user kept (0600) and no save holds (its lock is free):
// told, and made 0400 so it is told once.
void take_if_left(Save &save, int folder, const char *name)
{
	struct stat st, held;
	if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600)
		return;
	const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return;
	if (::fstat(fd, &held) == 0 && same(held, uint64_t(st.st_dev), uint64_t(st.st_ino)) &&
		::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0400) == 0) {
		char path[PATH_MAX];
		full_path(folder, name, path, sizeof(path));
		add_path(save._found, path);
	}
	::close(fd);
}

// Looks through `folder` for copies this file's earlier saves kept: named as the save names them,
// with this file's mark.
void look_in(Save &save, int folder)
{
	char mark[MARK + 1], tag[17], pattern[PATH_MAX];
	identity_mark(save._device, save._inode, mark);
	std::snprintf(tag, sizeof(tag), "%s00000000", mark);
	if (scratch_name(save._name, tag, name_max(folder), pattern, sizeof(pattern)) != 0)
		return;
	const size_t length = std::strlen(pattern), random = length - RANDOM_FROM_END;
	const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return;
	alignas(8) char entries[8192];
	for (ssize_t n; (n = ::getdents64(dir, entries, sizeof(entries))) > 0;) {
		for (ssize_t at = 0; at < n;) {
			const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
			at += entry->d_reclen;
			const char *name = entry->d_name;
			if (std::strlen(name) == length && std::memcmp(name, pattern, random) == 0 &&
				hex(name + random, 8) && std::strcmp(name + random + 8, pattern + random + 8) == 0)
				take_if_left(save, folder, name);
		}
	}
	::close(dir);
}

} // namespace

void identity_mark(uint64_t device, uint64_t inode, char (&mark)[MARK + 1])
{
	uint64_t bits = device * 0x9e3779b97f4a7c15ull ^ inode;
	bits = (bits ^ (bits >> 31)) * 0xbf58476d1ce4e5b9ull;
	std::snprintf(mark, sizeof(mark), "%08x", unsigned(bits >> 32));
}

void find_left_copies(Save &save)
{
	if (!save._through_kernel)
		look_in(save, save._folder);
	TemporaryFolder places[TEMPORARY_FOLDERS];
	for (int i = 0; i < TEMPORARY_FOLDERS; ++i) {
		if (open_temporary_folder(i, i ? &places[i - 1] : nullptr, places[i]) && places[i].folder >= 0)
			look_in(save, places[i].folder);
		close_quietly(places[i].folder);
	}
}

} // namespace detail
} // namespace safe_save
