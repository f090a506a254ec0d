// 64-bit sizes and inode numbers in 32-bit builds too: without them fstat fails (EOVERFLOW) on
// large files and file systems.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace safe_save {

using namespace detail;

namespace {

constexpr long OVERLAY_MAGIC = 0x794c7630;
// Shares all of one file's blocks with another (linux/fs.h).
constexpr unsigned long CLONE_REQUEST = _IOW(0x94, 9, int);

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
int system_clone(int to, int from) { return ::ioctl(to, CLONE_REQUEST, from); }
int system_syncfs(int fd) { return ::syncfs(fd); }
int system_unlinkat(int folder, const char *name, int flags) { return ::unlinkat(folder, name, flags); }
int system_ftruncate(int fd, int64_t length) { return ::ftruncate(fd, off_t(length)); }
int64_t system_room_in_memory() { return detail::system_memory_room(); }

Calls g_calls = system_calls();

} // namespace

const Calls &detail::calls_of(const Save &save) { return save._calls ? *save._calls : g_calls; }

void detail::close_quietly(int &fd)
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

namespace {

// access(2) lets root write anything; an export must still not overwrite a file whose mode bits
// say nobody may write it (or, for its owner, that the owner may not).
int may_write(int folder, const char *name, const struct stat &st)
{
	if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0)
		return errno;
	const mode_t bits = ::geteuid() == st.st_uid ? S_IWUSR : (S_IWUSR | S_IWGRP | S_IWOTH);
	return (st.st_mode & bits) != 0 ? 0 : EACCES;
}

} // namespace

namespace {

// Gives the unnamed scratch a name in the folder.
int name_scratch(Save &save) { return name_unnamed(save._folder, save._name, save._fd, save._scratch); }

// A file the save made that stays once the name holds the new content is told, not hidden.
void left_behind(Save &save, const char *name, int error)
{
	if (!error)
		return;
	char path[PATH_MAX];
	full_path(save._folder, name, path, sizeof(path));
	add_path(save._left, path);
}

// Removes the scratch (closed first) while its name still stands for it; one that cannot be
// removed is told in `_left`.
void remove_scratch(Save &save)
{
	if (!save._scratch[0] || save._folder < 0) {
		save._scratch[0] = 0;
		return;
	}
	char path[PATH_MAX];
	full_path(save._folder, save._scratch, path, sizeof(path));
	if (remove_named(
			calls_of(save), save._folder, save._scratch, save._scratch_device, save._scratch_inode) != 0)
		add_path(save._left, path);
	save._scratch[0] = 0;
}

int scratch_identity(Save &save)
{
	struct stat st;
	if (::fstat(save._fd, &st) != 0)
		return errno;
	save._scratch_device = uint64_t(st.st_dev);
	save._scratch_inode = uint64_t(st.st_ino);
	return 0;
}

int open_scratch(Save &save, mode_t mode)
{
	save._fd = calls_of(save).open_unnamed(save._folder, O_RDWR | O_CLOEXEC, mode);
	if (save._fd < 0) {
		const int e = errno;
		if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL)
			return e;
		// No unnamed file on this file system: a named one, made only where the name is free. The
		// name of one for a file that exists carries the file's mark, so a later save can find it.
		char mark[9];
		identity_mark(save._device, save._inode, mark);
		const int named = with_fresh_scratch_name(
			save._folder, save._name, save._scratch,
			[&](const char *name) {
				save._fd =
					::openat(save._folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
				return save._fd >= 0 ? 0 : errno;
			},
			save._existed ? mark : nullptr);
		if (named)
			return named;
	}
	return scratch_identity(save);
}

// A named scratch of the copy road is locked, then marked as the new content of a save of the file:
// where the save is stopped, a later one of the file finds it free and removes it.
void mark_scratch(Save &save)
{
	::flock(save._fd, LOCK_EX | LOCK_NB);
	set_mark(save._fd, save._scratch, new_mark(Made::SCRATCH, save._device, save._inode));
}

} // namespace

void detail::size_words(int64_t bytes, char *out, size_t size)
{
	const unsigned long long n = static_cast<unsigned long long>(bytes > 0 ? bytes : 0);
	if (n >= (1ull << 20))
		std::snprintf(out, size, "%llu MiB", n >> 20);
	else if (n >= 1024)
		std::snprintf(out, size, "%llu KiB", n >> 10);
	else
		std::snprintf(out, size, "%llu bytes", n);
}

namespace {

// The content kept in memory would pass the room it was given (`given` bytes in all): refused,
// saying so.
int too_large_for_memory(Save &save, int64_t given)
{
	char room[32];
	size_words(given, room, sizeof(room));
	std::snprintf(save._words, sizeof(save._words),
		"the new content fits in no temporary folder and is more than the %s this process may "
		"keep in memory; save elsewhere, then copy over it",
		room);
	save._why = save._words;
	return ENOMEM;
}

bool in_memory(const Save &save)
{
	return save._scratch_elsewhere && save._scratch_place == TEMPORARY_FOLDERS;
}

// Whether the copy road will keep a copy of the file's old content (it may read it).
bool keeps_old_content(const Save &save)
{
	const int access = ::fcntl(save._target_fd, F_GETFL);
	return access >= 0 && (access & O_ACCMODE) == O_RDWR;
}

// Whether none of the places tried could hold a copy of the old content either: each refused, or
// failed otherwise than for want of unnamed files (where a named copy is made instead).
bool none_could_keep(const Tried *tried, int count)
{
	for (int i = 0; i < count; ++i)
		if (tried[i].error == EOPNOTSUPP || tried[i].error == EISDIR || tried[i].error == EINVAL)
			return false;
	return true;
}

// The content's scratch outside the folder, for the copy road. Where only memory can take it and a
// copy of the old content must be kept, no folder can hold that copy either, so memory holds it
// too: refused before the content is made where the old content alone is more than its room,
// naming each place with its reason.
int open_scratch_elsewhere(Save &save)
{
	Tried tried[TEMPORARY_FOLDERS];
	int count = 0;
	save._fd = open_elsewhere(calls_of(save), 0, 0, save._scratch_place, tried, count);
	if (save._fd < 0)
		return errno;
	save._scratch_elsewhere = true;
	if (in_memory(save)) {
		save._memory_room = calls_of(save).memory_room();
		struct stat old;
		if (count > 0 && keeps_old_content(save) && none_could_keep(tried, count) &&
			::fstat(save._target_fd, &old) == 0 && int64_t(old.st_size) > save._memory_room) {
			tell_not_kept(save, tried, count, int64_t(old.st_size), save._memory_room);
			return ENOMEM;
		}
	}
	return scratch_identity(save);
}

// The scratch outside the folder filled its file system (`error`): a new one in the next place
// (/tmp, else memory, within its room) takes what was written. 0, or the errno to answer: `error`
// where there is no next place.
int move_scratch_on(Save &save, int error)
{
	struct stat full;
	if (save._scratch_place >= TEMPORARY_FOLDERS || ::fstat(save._fd, &full) != 0)
		return error;
	const Calls &calls = calls_of(save);
	int place = 0, count = 0;
	Tried tried[TEMPORARY_FOLDERS];
	int next = open_elsewhere(calls, save._scratch_place + 1, uint64_t(full.st_dev), place, tried, count);
	if (next < 0)
		return errno;
	int64_t room = 0;
	if (place == TEMPORARY_FOLDERS) {
		const int64_t given = calls.memory_room();
		if (int64_t(full.st_size) > given) {
			::close(next);
			return too_large_for_memory(save, given);
		}
		room = given - int64_t(full.st_size);
	}
	// Written on from where the copy ends.
	int e = copy_bytes(calls, next, save._fd, int64_t(full.st_size));
	if (e == 0 && ::lseek(next, off_t(full.st_size), SEEK_SET) < 0)
		e = errno;
	if (e) {
		::close(next);
		return e;
	}
	close_quietly(save._fd);
	save._fd = next;
	save._scratch_place = place;
	save._memory_room = room;
	return scratch_identity(save);
}

// Opens the planned file itself, never through a link, and checks it is what the plan chose.
// O_PATH: only to hold it and read its attributes.
int open_target(Save &save, int access)
{
	const bool path_only = access == O_PATH;
	// A link of /proc is followed by the kernel; what it opens is checked the same way.
	const int fd = ::openat(save._folder, save._name,
		access | (save._through_kernel ? 0 : O_NOFOLLOW) | O_CLOEXEC |
			(path_only ? 0 : O_NONBLOCK | O_NOCTTY));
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

} // namespace

int detail::sync_checked(const Calls &calls, int fd)
{
	if (calls.fsync(fd) == 0 || errno == EINVAL || errno == EROFS)
		return 0;
	return errno;
}

int detail::sync_folder(const Calls &calls, int folder, int fd)
{
	const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (readable < 0)
		return calls.syncfs(fd) == 0 ? 0 : errno;
	const int e = sync_checked(calls, readable);
	::close(readable);
	return e;
}

namespace {

// A new file's name where the file system has neither a rename that never replaces nor hard
// links (FAT): taken empty while it is free, then replaced while it is still that file.
int take_name(Save &save)
{
	const int holder = ::openat(
		save._folder, save._name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
	if (holder < 0)
		return errno;
	struct stat held, st;
	const int e = ::fstat(holder, &held) == 0 ? 0 : errno;
	::close(holder);
	if (e)
		return e;
	if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		!same(st, uint64_t(held.st_dev), uint64_t(held.st_ino)))
		return EEXIST;
	if (::renameat(save._folder, save._scratch, save._folder, save._name) != 0) {
		const int r = errno;
		::unlinkat(save._folder, save._name, 0);
		return r;
	}
	return 0;
}

// Moves the named scratch onto the file's name, only while that name stands for the file planned
// (or, for a new file, for nothing): the two names are swapped and the swap undone when what came
// out is not the planned file.
int move_over(Save &save)
{
	if (!save._existed && !save._created) {
		if (::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_NOREPLACE) == 0) {
			save._scratch[0] = 0;
			save._changed = true;
			return 0;
		}
		if (errno != EINVAL && errno != ENOSYS)
			return errno;
		if (::linkat(save._folder, save._scratch, save._folder, save._name, 0) == 0) {
			left_behind(save, save._scratch,
				calls_of(save).unlinkat(save._folder, save._scratch, 0) == 0 ? 0 : errno);
		} else if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
			return errno;
		else if (const int e = take_name(save))
			return e;
		save._scratch[0] = 0;
		save._changed = true;
		return 0;
	}
	struct stat st;
	if (::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_EXCHANGE) == 0) {
		if (::fstatat(save._folder, save._scratch, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			same(st, save._device, save._inode)) {
			// The old file is at the scratch name now: it goes, or is told.
			save._changed = true;
			left_behind(save, save._scratch,
				calls_of(save).unlinkat(save._folder, save._scratch, 0) == 0 ? 0 : errno);
			save._scratch[0] = 0;
			save._created = false;
			return 0;
		}
		// Swapped back; where that fails, the name holds the new content.
		if (::renameat2(save._folder, save._scratch, save._folder, save._name, RENAME_EXCHANGE) != 0)
			save._changed = true;
		return ESTALE;
	}
	if (errno != EINVAL && errno != ENOSYS)
		return errno;
	// No swapping here: the name is checked just before it is replaced.
	if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
		!same(st, save._device, save._inode))
		return ESTALE;
	if (::renameat(save._folder, save._scratch, save._folder, save._name) != 0)
		return errno;
	save._scratch[0] = 0;
	save._created = false;
	save._changed = true;
	return 0;
}

int finish_beside(Save &save)
{
	const Calls &calls = calls_of(save);
	// Copies a stopped copy-road save left are named here too: once the name holds the new file, no
	// later save finds what carries the old one's mark.
	if (save._existed)
		find_left_copies(save);
	save._failed = Step::FLUSH;
	if (const int e = sync_checked(calls, save._fd))
		return e;
	save._failed = Step::REPLACE;
	if (!save._scratch[0])
		if (const int e = name_scratch(save))
			return e;
	// A folder that cannot be opened for reading (mode 0300) is flushed with its file system,
	// through a descriptor of the file.
	int keeper = -1;
	if (!save._folder_readable && (keeper = ::dup(save._fd)) < 0)
		return errno;
	save._failed = Step::CLOSE;
	int e = close_checked(calls, save._fd);
	if (e == 0) {
		save._failed = Step::REPLACE;
		e = move_over(save);
	}
	if (e == 0) {
		save._failed = Step::FOLDER;
		if (keeper >= 0)
			e = calls.syncfs(keeper) == 0 ? 0 : errno;
		else
			e = sync_checked(calls, save._folder);
	}
	close_quietly(keeper);
	return e;
}

} // namespace

Calls system_calls()
{
	return Calls{system_write, system_pwrite, system_fsync, system_close, system_fallocate,
		system_open_unnamed, system_clone, system_syncfs, system_unlinkat, system_ftruncate,
		system_room_in_memory};
}

Calls &calls() { return g_calls; }

Save::~Save()
{
	let_held_go(*this);
	abandon(*this);
	close_quietly(_folder);
}

namespace {

// A file that is the root of a mount of its own (a file bound onto its name) cannot be replaced.
bool mount_of_its_own(int folder, const char *name)
{
	struct statx x;
	return ::statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &x) == 0 &&
		(x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (x.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// An overlay's file still in its lower layer gets a new identity when first opened for writing:
// a hard-linked one (the copy road opens it so) is copied up first and planned after.
bool copy_up(int folder, const char *name, const struct stat &st)
{
	struct statfs fs;
	if (!S_ISREG(st.st_mode) || st.st_nlink < 2 || ::fstatfs(folder, &fs) != 0 ||
		long(fs.f_type) != OVERLAY_MAGIC)
		return false;
	const int fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return false;
	::close(fd);
	return true;
}

} // namespace

namespace {

// What a save found and answered: cleared by plan and open.
void forget_outcome(Save &save)
{
	save._error = 0;
	save._failed = Step::NONE;
	save._kept[0] = 0;
	save._changed = false;
	save._left[0] = 0;
	save._why = nullptr;
	save._why_alone = false;
	save._words[0] = 0;
	save._holds_new = false;
	save._old_end = false;
	save._found[0] = 0;
	save._found_first = 0;
	let_held_go(save);
	save._memory_room = 0;
}

// Resolves `path` into the save's folder and name; `st` gets what the name stands for. A name that
// changes while it is being looked at is looked at again, a few times.
int resolve(const char *path, Save &save, struct stat &st)
{
	int e = EAGAIN;
	bool copied_up = false;
	for (int attempt = 0; attempt < 8 && e == EAGAIN; ++attempt) {
		close_quietly(save._folder);
		save._through_kernel = false;
		// The kernel resolves the name with its own rules for links; what it finds is the file.
		struct stat found = {};
		const int t = ::open(path, O_PATH | O_CLOEXEC);
		if (t < 0 && errno != ENOENT) {
			// Refused by the kernel: the walk tells why where it can (a loop, a planted link).
			const int refused = errno;
			const struct stat none = {};
			walk(path, false, none, save, st);
			close_quietly(save._folder);
			if (refused == ELOOP && !save._why)
				save._why = LINK_LOOP;
			return refused;
		}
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
		if (e == 0 && existed && !copied_up && !save._through_kernel &&
			copy_up(save._folder, save._name, st)) {
			copied_up = true;
			e = EAGAIN;
		}
	}
	return e;
}

// The existing file `st` planned: its identity, and the way it is saved.
int plan_existing(Save &save, const struct stat &st)
{
	save._device = uint64_t(st.st_dev);
	save._inode = uint64_t(st.st_ino);
	save._mode = st.st_mode;
	save._owner = st.st_uid;
	save._group = st.st_gid;
	if (S_ISDIR(st.st_mode))
		return EISDIR;
	if (!S_ISREG(st.st_mode)) {
		save._way = Way::IN_PLACE;
		return 0;
	}
	if (const int e = may_write(save._folder, save._name, st))
		return e;
	// A file reached only through the kernel stays where it is, as one with other links does.
	save._way = save._through_kernel || st.st_nlink > 1 || mount_of_its_own(save._folder, save._name)
		? Way::COPY_IN
		: Way::BESIDE;
	return 0;
}

} // namespace

int plan(const char *path, Save &save)
{
	abandon(save);
	close_quietly(save._folder);
	forget_outcome(save);
	save._folder_readable = false;
	save._name[0] = 0;
	save._through_kernel = false;
	save._existed = false;
	save._device = save._inode = 0;
	save._mode = 0;
	save._owner = 0;
	save._group = 0;
	save._way = Way::BESIDE;
	save._scratch_elsewhere = false;
	if (!path || !*path)
		return ENOENT;
	if (std::strlen(path) >= PATH_MAX)
		return ENAMETOOLONG;
	struct stat st;
	int e = resolve(path, save, st);
	if (e) {
		close_quietly(save._folder);
		return e;
	}
	// The folder is kept open for reading where it may be, so it can be flushed.
	const int readable = ::openat(save._folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (readable >= 0) {
		::close(save._folder);
		save._folder = readable;
		save._folder_readable = true;
	}
	if (!save._existed)
		return 0;
	if ((e = plan_existing(save, st)) != 0)
		close_quietly(save._folder);
	return e;
}

namespace {

// The file opened to be copied into: for reading too where it may be, so its old content can be
// kept until the new is whole.
int open_target_to_copy(Save &save)
{
	const int e = open_target(save, O_RDWR);
	return e == EACCES ? open_target(save, O_WRONLY) : e;
}

// A file that stays where it is: copied into, the content first written to a scratch in the folder
// or, where this user may not write the folder, outside it.
int open_to_copy(Save &save)
{
	close_quietly(save._target_fd);
	save._way = Way::COPY_IN;
	int e = open_target_to_copy(save);
	// Refused before the content is made where it could be written over only unsafely.
	if (e == 0)
		e = may_overwrite_unkept(save);
	if (e == 0 && save._fd < 0) {
		e = save._through_kernel ? EACCES : open_scratch(save, 0600);
		if (e == EACCES || e == EPERM)
			e = open_scratch_elsewhere(save);
	}
	if (e == 0 && save._scratch[0])
		mark_scratch(save);
	return e;
}

} // namespace

int open(Save &save, bool hold_target)
{
	abandon(save);
	forget_outcome(save);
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
	} else if (save._way == Way::COPY_IN) {
		e = open_to_copy(save);
	} else {
		// Held for a caller's lock it must be a real descriptor; else only looked at.
		e = open_target(save, hold_target ? O_RDONLY : O_PATH);
		if (e == EACCES && hold_target)
			e = open_target(save, O_WRONLY);
		bool copy = false;
		if (e == 0) {
			e = open_scratch(save, 0600);
			// A folder this user may not write: the file itself gets the content.
			copy = e == EACCES || e == EPERM;
		}
		if (e == 0) {
			e = keep_who_may_read(save);
			// Who may read it cannot be given to a new file: the file itself gets the content.
			copy = e == EPERM;
		}
		if (copy)
			e = open_to_copy(save);
	}
	if (e) {
		save._failed = Step::OPEN;
		abandon(save);
	}
	return e;
}

namespace {

// Writes to what the content is written to; kept in memory, no more than the room it was given,
// counted as it is taken.
int write_content(Save &save, const char *data, size_t size, size_t &done)
{
	const bool bounded = in_memory(save);
	if (bounded && int64_t(size) > save._memory_room) {
		struct stat st;
		const int64_t held = ::fstat(save._fd, &st) == 0 ? int64_t(st.st_size) : 0;
		return too_large_for_memory(save, held + save._memory_room);
	}
	const size_t before = done;
	const int e = write_all(
		calls_of(save), save._fd, save._way == Way::IN_PLACE && S_ISFIFO(save._mode), data, size, done);
	if (bounded)
		save._memory_room -= int64_t(done - before);
	return e;
}

} // namespace

int write(Save &save, const void *data, size_t size, size_t *written)
{
	size_t done = 0;
	if (written)
		*written = 0;
	if (save._error)
		return save._error;
	const char *bytes = static_cast<const char *>(data);
	save._error = save._fd < 0 ? EBADF : write_content(save, bytes, size, done);
	// Content kept outside the folder goes on in the next place where the first one fills.
	while ((save._error == ENOSPC || save._error == EDQUOT) && save._scratch_elsewhere) {
		if (const int e = move_scratch_on(save, save._error)) {
			save._error = e;
			break;
		}
		size_t more = 0;
		save._error = write_content(save, bytes + done, size - done, more);
		done += more;
	}
	if (save._error)
		save._failed = Step::WRITE;
	// Written in place, the file is no longer what it was.
	if (done > 0 && save._way == Way::IN_PLACE)
		save._changed = true;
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
	if (e == 0) {
		save._failed = Step::NONE;
		// A named scratch that was copied in goes; one that stays is told.
		remove_scratch(save);
	}
	save._error = e;
	abandon(save);
	close_quietly(save._folder);
	return e;
}

namespace {

// What a file that could not be put back holds.
const char *what_it_holds(const Save &save)
{
	return !save._holds_new ? "part of the new content"
		: save._old_end     ? "all of the new content, followed by the end of the old"
							: "all of the new content";
}

} // namespace

const char *reason(Save &save, int error)
{
	const char *text = std::strerror(error);
	char *out = save._reason;
	const size_t size = sizeof(save._reason);
	if (save._failed == Step::LOCK && error == EWOULDBLOCK)
		std::snprintf(out, size, "another process holds the file");
	else if (save._failed == Step::FOLDER)
		std::snprintf(out, size, "saved, but the flush of its folder failed: %s", text);
	else if (save._why && save._why_alone)
		std::snprintf(out, size, "%s", save._why);
	else if (save._why)
		std::snprintf(out, size, "%s (%s)", save._why, text);
	else if (save._kept[0])
		std::snprintf(out, size, "%s; %s%s%sthe old content is kept in %s", text,
			save._holds_new ? "the file holds " : "", save._holds_new ? what_it_holds(save) : "",
			save._holds_new ? "; " : "", save._kept);
	else if (save._changed && save._way == Way::COPY_IN)
		std::snprintf(out, size, "%s; the file holds %s", text, what_it_holds(save));
	else
		std::snprintf(out, size, "%s", text);
	size_t used = std::strlen(out);
	// What the failed save made and could not remove, and copies earlier saves left, are named.
	if (save._left[0] && save._failed != Step::FOLDER && used < size)
		used += size_t(std::snprintf(
			out + used, size - used, "; %s, which the save made, could not be removed", save._left));
	if (save._found[0] && used < size)
		std::snprintf(out + used, size - used, "; %s", found(save));
	return out;
}

bool left_as_it_was(const Save &save) { return !save._changed; }

void abandon(Save &save)
{
	// Closed before it is removed: a FUSE file system hides or refuses the removal of an open file.
	close_quietly(save._fd);
	remove_scratch(save);
	save._scratch_elsewhere = false;
	if (save._created && save._folder >= 0) {
		struct stat st;
		if (::fstatat(save._folder, save._name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
			same(st, save._device, save._inode))
			::unlinkat(save._folder, save._name, 0);
	}
	save._created = false;
	close_quietly(save._target_fd);
	close_quietly(save._kept_folder);
}

} // namespace safe_save
