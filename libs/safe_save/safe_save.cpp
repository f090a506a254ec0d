// 64-bit sizes and inode numbers in 32-bit builds too: without them fstat fails (EOVERFLOW) on
// large files and file systems.
#define _FILE_OFFSET_BITS 64

#include "safe_save/safe_save.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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
// Extended attributes kept: their names and one value at a time live on the stack.
constexpr size_t XATTR_NAMES = 4096;
constexpr size_t XATTR_VALUE = 8192;
// How long a copy road save waits for another save of the same file: 10 ms steps, 30 s.
constexpr int LOCK_TRIES = 3000;

ssize_t system_write(int fd, const void *data, size_t size) { return ::write(fd, data, size); }
ssize_t system_pwrite(int fd, const void *data, size_t size, int64_t offset)
{
	return ::pwrite(fd, data, size, off_t(offset));
}
int system_fsync(int fd) { return ::fsync(fd); }
int system_close(int fd) { return ::close(fd); }
int system_fallocate(int fd, int mode, int64_t offset, int64_t length)
{
	return ::fallocate(fd, mode, off_t(offset), off_t(length));
}
int system_open_unnamed(int folder, int flags, mode_t mode)
{
	return ::openat(folder, ".", O_TMPFILE | flags, mode);
}

Calls g_calls = system_calls();

const Calls &calls_of(const Save &save) { return save._calls ? *save._calls : g_calls; }

bool same(const struct stat &st, uint64_t device, uint64_t inode)
{
	return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

void close_quietly(int &fd)
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

// Splits `path` at its last '/': the folder part (".", "/" or the text before it) into `folder`,
// the rest into `name`. An empty name (a path ending in '/') names a folder.
int split(const char *path, size_t length, char (&folder)[PATH_MAX], char (&name)[NAME_MAX + 1])
{
	const char *slash = static_cast<const char *>(::memrchr(path, '/', length));
	const char *base = slash ? slash + 1 : path;
	const size_t base_length = length - size_t(base - path);
	if (base_length == 0)
		return EISDIR;
	if (base_length > NAME_MAX)
		return ENAMETOOLONG;
	std::memcpy(name, base, base_length);
	name[base_length] = 0;
	size_t folder_length = slash ? size_t(slash - path) : 0;
	if (!slash)
		std::memcpy(folder, ".", 2);
	else if (folder_length == 0)
		std::memcpy(folder, "/", 2);
	else if (folder_length >= sizeof(folder))
		return ENAMETOOLONG;
	else {
		std::memcpy(folder, path, folder_length);
		folder[folder_length] = 0;
	}
	return 0;
}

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

// access(2) lets root write anything; an export must still not overwrite a file whose mode bits
// say nobody may write it (or, for its owner, that the owner may not).
int may_write(int folder, const char *name, const struct stat &st)
{
	if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0)
		return errno;
	const mode_t bits = ::geteuid() == st.st_uid ? S_IWUSR : (S_IWUSR | S_IWGRP | S_IWOTH);
	return (st.st_mode & bits) != 0 ? 0 : EACCES;
}

// The folder and name `path` stands for, its links followed one by one from the folder that holds
// each; the identity the kernel found (`found`, when `existed`) must be what the walk ends at.
int walk(const char *path, bool existed, const struct stat &found, Save &save, struct stat &st)
{
	char folder_path[PATH_MAX];
	char link[PATH_MAX];
	if (const int e = split(path, std::strlen(path), folder_path, save._name))
		return e;
	save._folder = ::open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (save._folder < 0)
		return errno;
	for (int hops = 0;; ++hops) {
		if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno != ENOENT)
				return errno;
			// Missing (also what a dangling link names): the save creates it in this folder.
			return existed ? EAGAIN : 0;
		}
		if (!S_ISLNK(st.st_mode))
			return existed && same(st, uint64_t(found.st_dev), uint64_t(found.st_ino)) ? 0 : EAGAIN;
		if (hops == MAX_LINKS)
			return ELOOP;
		if (const int e = may_follow(save._folder, st))
			return e;
		const ssize_t n = ::readlinkat(save._folder, save._name, link, sizeof(link));
		if (n < 0)
			return errno;
		if (size_t(n) >= sizeof(link))
			return ENAMETOOLONG;
		if (const int e = split(link, size_t(n), folder_path, save._name))
			return e;
		const int next = ::openat(save._folder, folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (next < 0)
			return errno;
		::close(save._folder);
		save._folder = next;
	}
}

// Random text for a scratch name, not tied to the process.
void random_tag(char (&tag)[17])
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

size_t name_max(int folder)
{
	const long n = ::fpathconf(folder, _PC_NAME_MAX);
	return n > 0 ? size_t(n) : DEFAULT_NAME_MAX;
}

// Tries fresh scratch names in the folder until `make(name)` succeeds (0, the name is then the
// save's scratch) or fails otherwise than with EEXIST.
template <class Make> int with_fresh_scratch_name(Save &save, Make make)
{
	const size_t limit = name_max(save._folder);
	for (int attempt = 0; attempt < SCRATCH_ATTEMPTS; ++attempt) {
		char tag[17];
		random_tag(tag);
		char name[NAME_MAX + 1];
		if (const int e = scratch_name(save._name, tag, limit, name, sizeof(name)))
			return e;
		const int e = make(name);
		if (e == EEXIST)
			continue;
		if (e == 0)
			std::memcpy(save._scratch, name, sizeof(name));
		return e;
	}
	return EEXIST;
}

// Gives the unnamed scratch a name in the folder.
int name_scratch(Save &save)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", save._fd);
	return with_fresh_scratch_name(save, [&](const char *name) {
		int r = ::linkat(AT_FDCWD, proc, save._folder, name, AT_SYMLINK_FOLLOW);
		if (r != 0 && errno == ENOENT)
			// No /proc: the descriptor itself (which needs the right to read any file by handle).
			r = ::linkat(save._fd, "", save._folder, name, AT_EMPTY_PATH);
		return r == 0 ? 0 : errno;
	});
}

int open_scratch(Save &save, mode_t mode)
{
	save._fd = calls_of(save).open_unnamed(save._folder, O_RDWR | O_CLOEXEC, mode);
	if (save._fd < 0) {
		const int e = errno;
		if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL)
			return e;
		// No unnamed file on this file system: a named one, made only where the name is free.
		const int named = with_fresh_scratch_name(save, [&](const char *name) {
			save._fd = ::openat(save._folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
			return save._fd >= 0 ? 0 : errno;
		});
		if (named)
			return named;
	}
	struct stat st;
	if (::fstat(save._fd, &st) != 0)
		return errno;
	save._scratch_device = uint64_t(st.st_dev);
	save._scratch_inode = uint64_t(st.st_ino);
	return 0;
}

// Opens the planned file itself, never through a link, and checks it is what the plan chose.
// O_PATH: only to hold it and read its attributes.
int open_target(Save &save, int access)
{
	const bool path_only = access == O_PATH;
	const int fd = ::openat(
		save._folder, save._name, access | O_NOFOLLOW | O_CLOEXEC | (path_only ? 0 : O_NONBLOCK | O_NOCTTY));
	if (fd < 0)
		return errno == ELOOP ? ESTALE : errno;
	struct stat st;
	int e = ::fstat(fd, &st) != 0 ? errno : 0;
	if (e == 0 && (!same(st, save._device, save._inode) || (st.st_mode & S_IFMT) != (save._mode & S_IFMT)))
		e = ESTALE;
	if (e == 0 && !path_only) {
		const int flags = ::fcntl(fd, F_GETFL);
		if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
			e = errno;
	}
	if (e) {
		::close(fd);
		return e;
	}
	save._target_fd = fd;
	return 0;
}

// The attribute `what` (EPERM, ENOTSUP...) could not be given to a new file: it is copied into.
// (ENOENT: no /proc to read the old file's attributes through.)
bool cannot_keep(int e)
{
	return e == EPERM || e == EACCES || e == ENOTSUP || e == EINVAL || e == E2BIG || e == ENOENT;
}

// Gives the scratch the old file's extended attributes (access lists among them). The old file is
// read through its descriptor's /proc name: the holding descriptor may not allow reading.
int copy_attributes(Save &save)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", save._target_fd);
	char names[XATTR_NAMES];
	const ssize_t length = ::listxattr(proc, names, sizeof(names));
	if (length < 0)
		return errno == ENOTSUP ? 0 : (errno == ERANGE ? E2BIG : errno);
	char value[XATTR_VALUE];
	for (ssize_t at = 0; at < length;) {
		const char *name = names + at;
		at += ssize_t(std::strlen(name)) + 1;
		// Capabilities go with the set-ID bits: new content does not inherit them.
		if (std::strcmp(name, "security.capability") == 0)
			continue;
		const ssize_t size = ::getxattr(proc, name, value, sizeof(value));
		// One removed since the list was read is not carried over; the others still are.
		if (size < 0 && errno == ENODATA)
			continue;
		if (size < 0)
			return errno == ERANGE ? E2BIG : errno;
		// One the new file already carries alike (a security label) needs no right to set.
		char current[XATTR_VALUE];
		const ssize_t has = ::fgetxattr(save._fd, name, current, sizeof(current));
		if (has == size && std::memcmp(current, value, size_t(size)) == 0)
			continue;
		if (::fsetxattr(save._fd, name, value, size_t(size), 0) != 0)
			return errno;
	}
	return 0;
}

// Owner, group, attributes and mode of the old file on the scratch; a failure that says they
// cannot be kept is EPERM (the caller then copies into the file).
int keep_who_may_read(Save &save)
{
	struct stat st;
	if (::fstat(save._fd, &st) != 0)
		return errno;
	if ((st.st_uid != save._owner || st.st_gid != save._group) &&
		::fchown(save._fd, save._owner, save._group) != 0)
		return cannot_keep(errno) ? EPERM : errno;
	if (const int e = copy_attributes(save))
		return cannot_keep(e) ? EPERM : e;
	if (::fchmod(save._fd, save._mode & 01777) != 0)
		return errno;
	return 0;
}

// Writes all of `size` bytes, a pipe's SIGPIPE held back for the call: its reader leaving is EPIPE.
int write_all(const Calls &calls, int fd, bool pipe, const char *data, size_t size, size_t &done)
{
	sigset_t blocked, old;
	bool pending_before = false;
	if (pipe) {
		sigset_t pending;
		sigemptyset(&blocked);
		sigaddset(&blocked, SIGPIPE);
		sigpending(&pending);
		pending_before = sigismember(&pending, SIGPIPE) == 1;
		pthread_sigmask(SIG_BLOCK, &blocked, &old);
	}
	int e = 0;
	while (size > 0) {
		const ssize_t n = calls.write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			e = errno;
			break;
		}
		if (n == 0) {
			e = EIO;
			break;
		}
		data += n;
		size -= size_t(n);
		done += size_t(n);
	}
	if (pipe) {
		if (e == EPIPE && !pending_before) {
			// The signal this write raised is taken, so it does not arrive once unblocked.
			const struct timespec none = {0, 0};
			while (sigtimedwait(&blocked, nullptr, &none) < 0 && errno == EINTR) {
			}
		}
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
	}
	return e;
}

int close_checked(const Calls &calls, int &fd)
{
	const int f = fd;
	fd = -1;
	if (f >= 0 && calls.close(f) != 0 && errno != EINTR)
		return errno;
	return 0;
}

// A flush the kind of file does not support (a pipe, a device, some folders) is no failure.
int sync_checked(const Calls &calls, int fd)
{
	if (calls.fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EBADF)
		return 0;
	return errno;
}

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

// Reserves the content's size in the target, then copies the scratch into it.
int copy_in(Save &save)
{
	save._failed = Step::REPLACE;
	if (const int e = lock_target(save._target_fd))
		return e;
	struct stat st;
	if (::fstat(save._fd, &st) != 0)
		return errno;
	const int64_t size = int64_t(st.st_size);
	if (size > 0 && calls_of(save).fallocate(save._target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0)
		return errno;
	struct stat target;
	if (::fstat(save._target_fd, &target) != 0)
		return errno;
	// Set-ID bits go before new content arrives; a writer that does not own the file cannot change
	// them, but then the system drops them itself on the first write.
	if ((target.st_mode & (S_ISUID | S_ISGID)) && ::fchmod(save._target_fd, target.st_mode & 01777) != 0 &&
		errno != EPERM)
		return errno;
	char block[COPY_BLOCK];
	for (int64_t at = 0; at < size;) {
		const ssize_t n = ::pread(save._fd, block, sizeof(block), off_t(at));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return n < 0 ? errno : EIO;
		for (ssize_t done = 0; done < n;) {
			const ssize_t w =
				calls_of(save).pwrite(save._target_fd, block + done, size_t(n - done), at + done);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				return w < 0 ? errno : EIO;
			done += w;
		}
		at += n;
	}
	if (::ftruncate(save._target_fd, off_t(size)) != 0)
		return errno;
	save._failed = Step::FLUSH;
	return sync_checked(calls_of(save), save._target_fd);
}

// Moves the named scratch onto the file's name, only while that name stands for the file planned
// (or, for a new file, for nothing): the two names are swapped and the swap undone when what came
// out is not the planned file.
int move_over(Save &save)
{
	if (!save._existed && !save._created) {
		if (::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_NOREPLACE) == 0) {
			save._scratch[0] = 0;
			return 0;
		}
		if (errno != EINVAL)
			return errno;
		if (::linkat(save._folder, save._scratch, save._folder, save._name, 0) != 0)
			return errno;
		::unlinkat(save._folder, save._scratch, 0);
		save._scratch[0] = 0;
		return 0;
	}
	struct stat st;
	if (::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_EXCHANGE) == 0) {
		if (::fstatat(save._folder, save._scratch, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			same(st, save._device, save._inode)) {
			::unlinkat(save._folder, save._scratch, 0);
			save._scratch[0] = 0;
			save._created = false;
			return 0;
		}
		::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_EXCHANGE);
		return ESTALE;
	}
	if (errno != EINVAL)
		return errno;
	// No swapping here: the name is checked just before it is replaced.
	if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		!same(st, save._device, save._inode))
		return ESTALE;
	if (::renameat(save._folder, save._scratch, save._folder, save._name) != 0)
		return errno;
	save._scratch[0] = 0;
	save._created = false;
	return 0;
}

int finish_beside(Save &save)
{
	const Calls &calls = calls_of(save);
	save._failed = Step::FLUSH;
	if (const int e = sync_checked(calls, save._fd))
		return e;
	save._failed = Step::REPLACE;
	if (!save._scratch[0])
		if (const int e = name_scratch(save))
			return e;
	save._failed = Step::CLOSE;
	if (const int e = close_checked(calls, save._fd))
		return e;
	save._failed = Step::REPLACE;
	if (const int e = move_over(save))
		return e;
	save._failed = Step::FLUSH;
	return sync_checked(calls, save._folder);
}

} // namespace

Calls system_calls()
{
	return Calls{
		system_write, system_pwrite, system_fsync, system_close, system_fallocate, system_open_unnamed};
}

Calls &calls() { return g_calls; }

Save::~Save()
{
	abandon(*this);
	close_quietly(_folder);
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

int plan(const char *path, Save &save)
{
	abandon(save);
	close_quietly(save._folder);
	save._name[0] = 0;
	save._existed = false;
	save._device = save._inode = 0;
	save._mode = 0;
	save._owner = 0;
	save._group = 0;
	save._way = Way::BESIDE;
	save._error = 0;
	save._failed = Step::NONE;
	if (!path || !*path)
		return ENOENT;
	if (std::strlen(path) >= PATH_MAX)
		return ENAMETOOLONG;
	// A name that changes while it is being looked at is looked at again, a few times.
	int e = EAGAIN;
	struct stat st;
	for (int attempt = 0; attempt < 8 && e == EAGAIN; ++attempt) {
		close_quietly(save._folder);
		// The kernel resolves the name with its own rules for links; what it finds is the file.
		struct stat found = {};
		const int t = ::open(path, O_PATH | O_CLOEXEC);
		if (t < 0 && errno != ENOENT)
			return errno;
		const bool existed = t >= 0;
		if (existed) {
			const int r = ::fstat(t, &found);
			const int fe = errno;
			::close(t);
			if (r != 0)
				return fe;
		}
		e = walk(path, existed, found, save, st);
		save._existed = existed;
	}
	if (e) {
		close_quietly(save._folder);
		return e;
	}
	// The folder is kept open for reading where it may be, so it can be flushed.
	const int readable = ::openat(save._folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (readable >= 0) {
		::close(save._folder);
		save._folder = readable;
	}
	if (!save._existed)
		return 0;
	save._device = uint64_t(st.st_dev);
	save._inode = uint64_t(st.st_ino);
	save._mode = st.st_mode;
	save._owner = st.st_uid;
	save._group = st.st_gid;
	if (S_ISDIR(st.st_mode))
		e = EISDIR;
	else if (!S_ISREG(st.st_mode))
		save._way = Way::IN_PLACE;
	else if ((e = may_write(save._folder, save._name, st)) == 0)
		save._way = st.st_nlink > 1 ? Way::COPY_IN : Way::BESIDE;
	if (e)
		close_quietly(save._folder);
	return e;
}

int open(Save &save, bool hold_target)
{
	abandon(save);
	save._error = 0;
	save._failed = Step::NONE;
	if (save._folder < 0)
		return EBADF;
	int e = 0;
	if (save._way == Way::IN_PLACE) {
		// Not blocking for the open alone: a pipe nobody reads fails instead of waiting forever.
		e = open_target(save, O_WRONLY);
		if (e == 0) {
			save._fd = ::dup(save._target_fd);
			if (save._fd < 0)
				e = errno;
			if (!hold_target)
				close_quietly(save._target_fd);
		}
	} else if (!save._existed) {
		if (hold_target) {
			// Made to be held: the content still replaces it only while the name stands for it.
			const int t = ::openat(save._folder, save._name,
				O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
			struct stat st;
			if (t < 0)
				e = errno == EEXIST ? EWOULDBLOCK : errno;
			else if (::fstat(t, &st) != 0) {
				e = errno;
				::close(t);
			} else {
				save._target_fd = t;
				save._created = true;
				save._device = uint64_t(st.st_dev);
				save._inode = uint64_t(st.st_ino);
			}
		}
		if (e == 0)
			e = open_scratch(save, 0666);
	} else {
		// Held for a caller's lock it must be a real descriptor; else only looked at.
		const bool copy = save._way == Way::COPY_IN;
		e = open_target(save, copy ? O_WRONLY : hold_target ? O_RDONLY : O_PATH);
		if (e == EACCES && !copy && hold_target)
			e = open_target(save, O_WRONLY);
		if (e == 0)
			e = open_scratch(save, 0600);
		if (e == 0 && save._way == Way::BESIDE) {
			e = keep_who_may_read(save);
			if (e == EPERM) {
				// Who may read it cannot be given to a new file: the file itself gets the content.
				close_quietly(save._target_fd);
				save._way = Way::COPY_IN;
				e = open_target(save, O_WRONLY);
			}
		}
	}
	if (e) {
		save._failed = Step::OPEN;
		abandon(save);
	}
	return e;
}

int write(Save &save, const void *data, size_t size, size_t *written)
{
	size_t done = 0;
	if (written)
		*written = 0;
	if (save._error)
		return save._error;
	save._error = save._fd < 0
		? EBADF
		: write_all(calls_of(save), save._fd, save._way == Way::IN_PLACE && S_ISFIFO(save._mode),
			  static_cast<const char *>(data), size, done);
	if (save._error)
		save._failed = Step::WRITE;
	if (written)
		*written = done;
	return save._error;
}

int commit(Save &save)
{
	const Calls &calls = calls_of(save);
	int e = save._error;
	if (e == 0 && save._fd < 0) {
		e = EBADF;
		save._failed = Step::OPEN;
	}
	if (e == 0) {
		if (save._way == Way::BESIDE)
			e = finish_beside(save);
		else if (save._way == Way::COPY_IN)
			e = copy_in(save);
		else {
			save._failed = Step::FLUSH;
			e = sync_checked(calls, save._fd);
		}
	}
	if (e == 0 && save._fd >= 0) {
		save._failed = Step::CLOSE;
		e = close_checked(calls, save._fd);
	}
	if (e == 0 && save._target_fd >= 0) {
		save._failed = Step::CLOSE;
		e = close_checked(calls, save._target_fd);
	}
	if (e == 0)
		save._failed = Step::NONE;
	save._error = e;
	abandon(save);
	close_quietly(save._folder);
	return e;
}

void abandon(Save &save)
{
	if (save._scratch[0] && save._folder >= 0) {
		struct stat st;
		if (::fstatat(save._folder, save._scratch, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			same(st, save._scratch_device, save._scratch_inode))
			::unlinkat(save._folder, save._scratch, 0);
	}
	save._scratch[0] = 0;
	if (save._created && save._folder >= 0) {
		struct stat st;
		if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			same(st, save._device, save._inode))
			::unlinkat(save._folder, save._name, 0);
	}
	save._created = false;
	close_quietly(save._fd);
	close_quietly(save._target_fd);
}

} // namespace safe_save
