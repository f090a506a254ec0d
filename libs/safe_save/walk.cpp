// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace safe_save {
namespace detail {

namespace {

// As many links as the system itself follows before ELOOP.
constexpr int MAX_LINKS = 40;
constexpr long PROC_MAGIC = 0x9fa0;

// The rule the system applies to links in sticky folders anyone may write: one is followed only
// when it belongs to whoever follows it or to the folder's owner. Kept here too, so a system set
// not to apply it cannot make a save write where another user's link points.
int may_follow(int folder, const struct stat &link)
{
	struct stat dir;
	if (::fstat(folder, &dir) != 0)
		return errno;
	if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	return link.st_uid == ::geteuid() || link.st_uid == dir.st_uid ? 0 : EACCES;
}

bool on_proc(int folder)
{
	struct statfs fs;
	return ::fstatfs(folder, &fs) == 0 && long(fs.f_type) == PROC_MAGIC;
}

// Makes `next` the save's folder; -1 gives errno.
int move_to(Save &save, int next)
{
	if (next < 0)
		return errno;
	::close(save._folder);
	save._folder = next;
	return 0;
}

int ends_at(bool existed, const struct stat &found, const struct stat &st)
{
	return existed && same(st, uint64_t(found.st_dev), uint64_t(found.st_ino)) ? 0 : EAGAIN;
}

} // namespace

int walk(const char *path, bool existed, const struct stat &found, Save &save, struct stat &st)
{
	// What is left to walk; a link's text takes the place of the link's name in it.
	char rest[PATH_MAX];
	const size_t length = std::strlen(path);
	if (length >= sizeof(rest))
		return ENAMETOOLONG;
	std::memcpy(rest, path, length + 1);
	save._folder = ::open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (save._folder < 0)
		return errno;
	char name[PATH_MAX];
	size_t at = 0;
	for (int hops = 0;;) {
		while (rest[at] == '/')
			++at;
		// A path that ends in a folder (or in '/') names no file.
		if (!rest[at])
			return EISDIR;
		const size_t size = std::strcspn(rest + at, "/");
		const size_t next = at + size;
		size_t after = next;
		while (rest[after] == '/')
			++after;
		const bool last = rest[after] == 0;
		std::memcpy(name, rest + at, size);
		name[size] = 0;
		if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
			if (last)
				return EISDIR;
			if (const int e = move_to(save, ::openat(save._folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC)))
				return e;
			at = next;
			continue;
		}
		struct stat here;
		if (::fstatat(save._folder, name, &here, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno != ENOENT || !last || after != next)
				return errno;
			// Missing (also what a dangling link names): the save creates it in this folder.
			std::memcpy(save._name, name, size + 1);
			return existed ? EAGAIN : 0;
		}
		if (!S_ISLNK(here.st_mode)) {
			if (last && after == next) {
				std::memcpy(save._name, name, size + 1);
				st = here;
				return ends_at(existed, found, st);
			}
			if (!S_ISDIR(here.st_mode))
				return last ? EISDIR : ENOTDIR;
			// Opened without following: a link swapped in since it was looked at is looked at again.
			const int e =
				move_to(save, ::openat(save._folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			if (e)
				return e == ELOOP || e == ENOTDIR ? EAGAIN : e;
			at = next;
			continue;
		}
		if (++hops > MAX_LINKS)
			return ELOOP;
		if (const int e = may_follow(save._folder, here))
			return e;
		char text[PATH_MAX];
		const ssize_t n = ::readlinkat(save._folder, name, text, sizeof(text));
		if (n < 0)
			return errno;
		if (size_t(n) >= sizeof(text))
			return ENAMETOOLONG;
		text[n] = 0;
		if (text[0] != '/' && on_proc(save._folder)) {
			// A link of /proc naming no path (pipe:[…], socket:[…], a process's folder): the kernel
			// follows it.
			struct stat target;
			if (::fstatat(save._folder, name, &target, 0) != 0)
				return errno;
			if (S_ISDIR(target.st_mode)) {
				if (const int e =
						move_to(save, ::openat(save._folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC)))
					return e;
				at = next;
				continue;
			}
			if (!last || after != next)
				return ENOTDIR;
			std::memcpy(save._name, name, size + 1);
			save._through_kernel = true;
			st = target;
			return ends_at(existed, found, st);
		}
		const size_t tail = std::strlen(rest + next);
		if (size_t(n) + tail >= sizeof(rest))
			return ENAMETOOLONG;
		std::memmove(rest + n, rest + next, tail + 1);
		std::memcpy(rest, text, size_t(n));
		at = 0;
		if (text[0] == '/')
			if (const int e = move_to(save, ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)))
				return e;
	}
}

} // namespace detail
} // namespace safe_save
