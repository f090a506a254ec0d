// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace safe_save {
namespace detail {

namespace {

constexpr size_t COPY_BLOCK = 65536;
// How long a copy road save waits for another holder of the file's lock: 10 ms steps, 2 s, as
// long as a line that shares files waits for a file in use.
constexpr int LOCK_TRIES = 200;

int lock_target(int fd)
{
	for (int tries = 0;; ++tries) {
		if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
			return 0;
		if (errno != EWOULDBLOCK && errno != EINTR)
			return errno;
		if (tries == LOCK_TRIES)
			return EWOULDBLOCK;
		const struct timespec step = {0, 10 * 1000 * 1000};
		::nanosleep(&step, nullptr);
	}
}

// Makes `to` hold exactly the `size` bytes of `from`: their blocks shared where the file system
// clones, else copied.
int put_content(const Calls &calls, int to, int from, int64_t size)
{
	if (size > 0 && calls.clone(to, from) != 0) {
		char block[COPY_BLOCK];
		for (int64_t at = 0; at < size;) {
			const ssize_t n = ::pread(from, block, sizeof(block), off_t(at));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return n < 0 ? errno : EIO;
			for (ssize_t done = 0; done < n;) {
				const ssize_t w = calls.pwrite(to, block + done, size_t(n - done), at + done);
				if (w < 0 && errno == EINTR)
					continue;
				if (w <= 0)
					return w < 0 ? errno : EIO;
				done += w;
			}
			at += n;
		}
	}
	return ::ftruncate(to, off_t(size)) == 0 ? 0 : errno;
}

// Removes the scratch `name` of the folder while it is still the file `fd`.
void unlink_if(const Save &save, const char *name, int fd)
{
	struct stat held, named;
	if (name[0] && ::fstat(fd, &held) == 0 &&
		::fstatat(save._folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
		same(named, uint64_t(held.st_dev), uint64_t(held.st_ino)))
		::unlinkat(save._folder, name, 0);
}

// The old content, `size` bytes, in a file of its own (`kept`), flushed and named beside the file
// where the folder may be written (`save._kept`), so neither a failure nor a kill loses it.
int keep_old(Save &save, int64_t size, int &kept)
{
	const Calls &calls = calls_of(save);
	bool named = false;
	int e = EACCES;
	if (!save._scratch_elsewhere) {
		kept = calls.open_unnamed(save._folder, O_RDWR | O_CLOEXEC, 0600);
		e = kept >= 0 ? 0 : errno;
	}
	if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) {
		e = with_fresh_scratch_name(save, save._kept, [&](const char *name) {
			kept = ::openat(save._folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
			return kept >= 0 ? 0 : errno;
		});
		named = e == 0;
	}
	if (e == EACCES || e == EPERM || e == EROFS) {
		// A folder this user may not write: the copy is held outside it, unnamed.
		kept = open_elsewhere(calls);
		e = kept >= 0 ? 0 : errno;
	}
	if (e)
		return e;
	e = put_content(calls, kept, save._target_fd, size);
	if (e == 0)
		e = sync_checked(calls, kept);
	if (e == 0 && !named && !save._scratch_elsewhere) {
		e = name_unnamed(save, kept, save._kept);
		// Out of the folder (it may not be written) the copy is held unnamed.
		if (e == EACCES || e == EPERM)
			e = 0;
	}
	if (e) {
		unlink_if(save, save._kept, kept);
		save._kept[0] = 0;
		close_quietly(kept);
	}
	return e;
}

} // namespace

int copy_in(Save &save)
{
	const Calls &calls = calls_of(save);
	save._failed = Step::LOCK;
	if (const int e = lock_target(save._target_fd))
		return e;
	save._failed = Step::REPLACE;
	struct stat content, target;
	if (::fstat(save._fd, &content) != 0 || ::fstat(save._target_fd, &target) != 0)
		return errno;
	const int64_t size = int64_t(content.st_size), old_size = int64_t(target.st_size);
	int kept = -1;
	const int access = ::fcntl(save._target_fd, F_GETFL);
	if (access < 0)
		return errno;
	if ((access & O_ACCMODE) == O_RDWR) {
		if (const int e = keep_old(save, old_size, kept))
			return e;
	} else if (size > 0 && calls.fallocate(save._target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0)
		// A file this user may write but not read cannot be kept: its space must be reserved.
		return errno;
	// A file system that reserves refuses here, before a byte changes; one that cannot goes on,
	// the old content kept.
	if (kept >= 0 && size > old_size && calls.fallocate(save._target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
		errno == ENOSPC) {
		unlink_if(save, save._kept, kept);
		save._kept[0] = 0;
		close_quietly(kept);
		return ENOSPC;
	}
	// Set-ID bits go before new content arrives; a writer that does not own the file cannot change
	// them, but then the system drops them itself on the first write.
	int e = 0;
	if ((target.st_mode & (S_ISUID | S_ISGID)) && ::fchmod(save._target_fd, target.st_mode & 01777) != 0 &&
		errno != EPERM)
		e = errno;
	if (e == 0)
		e = put_content(calls, save._target_fd, save._fd, size);
	if (e == 0) {
		save._failed = Step::FLUSH;
		e = sync_checked(calls, save._target_fd);
	}
	if (kept < 0)
		return e;
	if (e && put_content(calls, save._target_fd, kept, old_size) == 0 &&
		sync_checked(calls, save._target_fd) == 0) {
		// Put back: the file is as it was, its copy goes.
		unlink_if(save, save._kept, kept);
		save._kept[0] = 0;
	} else if (e == 0) {
		unlink_if(save, save._kept, kept);
		save._kept[0] = 0;
	}
	close_quietly(kept);
	return e;
}

} // namespace detail
} // namespace safe_save
