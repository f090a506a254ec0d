// 64-bit sizes and inode numbers in 32-bit builds too: without them lstat fails (EOVERFLOW) on
// large files and file systems.
#define _FILE_OFFSET_BITS 64

#include "safe_save/safe_save.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace safe_save {

namespace {

// As many links as the system itself follows before ELOOP.
constexpr int MAX_LINKS = 40;
constexpr size_t DEFAULT_NAME_MAX = 255;
constexpr int SCRATCH_ATTEMPTS = 100;
constexpr size_t COPY_BLOCK = 65536;

std::atomic<unsigned> g_counter{0};

// The length of the folder part of `path`, its last '/' included (0 for a bare name).
size_t folder_length(const char *path)
{
	const char *slash = std::strrchr(path, '/');
	return slash ? size_t(slash - path) + 1 : 0;
}

int copy_text(char *out, size_t size, const char *a, size_t a_length, const char *b, size_t b_length)
{
	if (a_length + b_length >= size)
		return ENAMETOOLONG;
	std::memmove(out, a, a_length);
	std::memcpy(out + a_length, b, b_length);
	out[a_length + b_length] = 0;
	return 0;
}

// Replaces `path` (a link) with where it points, relative targets taken from the link's folder.
int follow(char (&path)[PATH_MAX])
{
	char link[PATH_MAX];
	const ssize_t n = ::readlink(path, link, sizeof(link));
	if (n < 0)
		return errno;
	if (size_t(n) >= sizeof(link))
		return ENAMETOOLONG;
	const size_t folder = link[0] == '/' ? 0 : folder_length(path);
	return copy_text(path, sizeof(path), path, folder, link, size_t(n));
}

// access(2) lets root write anything; an export must still not overwrite a file whose mode bits
// say nobody may write it (or, for its owner, that the owner may not).
int may_write(const char *path, const struct stat &st)
{
	if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
		return errno;
	const mode_t bits = geteuid() == st.st_uid ? S_IWUSR : (S_IWUSR | S_IWGRP | S_IWOTH);
	return (st.st_mode & bits) != 0 ? 0 : EACCES;
}

size_t name_max(const char *target)
{
	char folder[PATH_MAX];
	const size_t length = folder_length(target);
	if (copy_text(folder, sizeof(folder), length ? target : ".", length ? length : 1, "", 0) != 0)
		return DEFAULT_NAME_MAX;
	const long n = ::pathconf(folder, _PC_NAME_MAX);
	return n > 0 ? size_t(n) : DEFAULT_NAME_MAX;
}

int write_all(int fd, const char *data, size_t size)
{
	while (size > 0) {
		const ssize_t n = ::write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno;
		data += n;
		size -= size_t(n);
	}
	return 0;
}

// Replaces the content of the file open on `target_fd` with that of `scratch`.
int copy_into(const char *scratch, int target_fd)
{
	const int in = ::open(scratch, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (in < 0)
		return errno;
	int e = ::ftruncate(target_fd, 0) == 0 && ::lseek(target_fd, 0, SEEK_SET) == 0 ? 0 : errno;
	char block[COPY_BLOCK];
	while (e == 0) {
		const ssize_t n = ::read(in, block, sizeof(block));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			e = errno;
		else if (n == 0)
			break;
		else
			e = write_all(target_fd, block, size_t(n));
	}
	::close(in);
	return e;
}

} // namespace

Save::~Save() { abandon(*this); }

int scratch_name(const char *target, long pid, unsigned counter, size_t limit, char *out, size_t size)
{
	char suffix[64];
	const int written = std::snprintf(suffix, sizeof(suffix), ".%ld.%u.partial", pid, counter);
	const size_t suffix_length = written > 0 ? size_t(written) : 0;
	const size_t folder = folder_length(target);
	size_t name = std::strlen(target) - folder;
	const size_t room = limit > suffix_length ? limit - suffix_length : 0;
	if (name > room)
		name = room;
	if (folder + name + suffix_length >= size)
		return ENAMETOOLONG;
	std::memmove(out, target, folder + name);
	std::memcpy(out + folder + name, suffix, suffix_length + 1);
	return 0;
}

int plan(const char *path, Save &save)
{
	abandon(save);
	save._target[0] = 0;
	save._existed = false;
	save._mode = 0;
	save._way = Way::BESIDE;
	if (!path || !*path)
		return ENOENT;
	if (const int e = copy_text(save._target, sizeof(save._target), path, std::strlen(path), "", 0))
		return e;
	struct stat st;
	for (int hops = 0;; ++hops) {
		if (::lstat(save._target, &st) != 0)
			// Missing (also what a dangling link names): the save creates it in its folder.
			return errno == ENOENT ? 0 : errno;
		if (!S_ISLNK(st.st_mode))
			break;
		if (hops == MAX_LINKS)
			return ELOOP;
		if (const int e = follow(save._target))
			return e;
	}
	save._existed = true;
	save._mode = st.st_mode & 07777;
	if (!S_ISREG(st.st_mode)) {
		save._way = Way::IN_PLACE;
		return 0;
	}
	if (const int e = may_write(save._target, st))
		return e;
	save._way = st.st_nlink > 1 ? Way::COPY_IN : Way::BESIDE;
	return 0;
}

int open(Save &save, int &fd, bool hold_target)
{
	fd = -1;
	if (save._way == Way::IN_PLACE) {
		// Not blocking for the open alone: a pipe nobody reads fails instead of waiting forever.
		const int t = ::open(save._target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (t < 0)
			return errno;
		const int flags = ::fcntl(t, F_GETFL);
		if (flags < 0 || ::fcntl(t, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
			(hold_target && (save._target_fd = ::dup(t)) < 0)) {
			const int e = errno;
			::close(t);
			return e;
		}
		fd = t;
		return 0;
	}
	if (hold_target || save._way == Way::COPY_IN) {
		int t = -1;
		if (!save._existed) {
			t = ::open(save._target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
			save._created = t >= 0;
		}
		if (t < 0 && (save._existed || errno == EEXIST))
			t = ::open(save._target, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
		if (t < 0)
			return errno;
		save._target_fd = t;
	}
	const size_t limit = name_max(save._target);
	for (int attempt = 0; attempt < SCRATCH_ATTEMPTS; ++attempt) {
		char name[PATH_MAX];
		if (const int e =
				scratch_name(save._target, long(::getpid()), ++g_counter, limit, name, sizeof(name))) {
			abandon(save);
			return e;
		}
		const int s =
			::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, save._existed ? 0600 : 0666);
		if (s < 0 && errno == EEXIST)
			continue;
		if (s < 0) {
			const int e = errno;
			abandon(save);
			return e;
		}
		std::memcpy(save._scratch, name, sizeof(name));
		if (save._existed && save._way == Way::BESIDE && ::fchmod(s, save._mode) != 0) {
			const int e = errno;
			::close(s);
			abandon(save);
			return e;
		}
		fd = s;
		return 0;
	}
	abandon(save);
	return EEXIST;
}

int commit(Save &save)
{
	int e = 0;
	if (save._way == Way::BESIDE && save._scratch[0]) {
		if (::rename(save._scratch, save._target) != 0)
			e = errno;
		else
			save._scratch[0] = 0;
	} else if (save._way == Way::COPY_IN) {
		e = copy_into(save._scratch, save._target_fd);
		const int t = save._target_fd;
		save._target_fd = -1;
		if (::close(t) != 0 && e == 0 && errno != EINTR)
			e = errno;
	}
	if (e == 0)
		save._created = false;
	abandon(save);
	return e;
}

void abandon(Save &save)
{
	if (save._scratch[0])
		::unlink(save._scratch);
	save._scratch[0] = 0;
	if (save._created)
		::unlink(save._target);
	save._created = false;
	if (save._target_fd >= 0)
		::close(save._target_fd);
	save._target_fd = -1;
}

} // namespace safe_save
