// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

constexpr size_t COPY_BLOCK = 65536;
constexpr uint32_t BTRFS_MAGIC = 0x9123683e;

// A file this user may write but not read: what the user can do instead is said with why.
const char NOT_READABLE_NOR_RESERVABLE[] =
	"the file may not be read, so no copy of its old content can be kept, and its file system writes "
	"every block anew, so no room can be reserved to overwrite it; save elsewhere, then copy over it";
const char NOT_READABLE_SHARING_BLOCKS[] =
	"the file may not be read, so no copy of its old content can be kept, and its blocks are shared with "
	"another file, so they are written anew and no room can be reserved to overwrite it; save "
	"elsewhere, then copy over it";
const char NOT_READABLE_NO_RESERVATION[] =
	"the file may not be read, so no copy of its old content can be kept, and its file system cannot "
	"reserve room to overwrite it; save elsewhere, then copy over it";

// Makes `to` hold exactly the `size` bytes of `from`: their blocks shared where the file system
// clones, else copied. `copied`, when given, tells whether all bytes got in (only the last
// truncation may have failed then).
int put_content(const Calls &calls, int to, int from, int64_t size, bool *copied = nullptr)
{
	if (copied)
		*copied = false;
	if (size > 0 && calls.clone(to, from) != 0)
		if (const int e = copy_bytes(calls, to, from, size))
			return e;
	if (copied)
		*copied = true;
	return calls.ftruncate(to, size) == 0 ? 0 : errno;
}

// The folder holding the kept copy.
int kept_folder(const Save &save) { return save._kept_folder >= 0 ? save._kept_folder : save._folder; }

// Lets the kept copy go: closed, removed (0, or the errno of its removal). One that stays is named
// by the caller, so it is held until told (a later save names it again until then).
int drop_kept(Save &save, int &kept)
{
	struct stat st;
	if (!save._kept[0] || ::fstat(kept, &st) != 0) {
		close_quietly(kept);
		return 0;
	}
	const char *name = save._kept + save._kept_name;
	const int e = remove_own(calls_of(save), kept_folder(save), name, kept);
	if (e == 0) {
		save._kept[0] = 0;
		return 0;
	}
	// A copy that stays stays named.
	const int held =
		::openat(kept_folder(save), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat again;
	if (held >= 0 && ::fstat(held, &again) == 0 && same(again, uint64_t(st.st_dev), uint64_t(st.st_ino)))
		hold_until_told(save, held);
	else if (held >= 0)
		::close(held);
	return e;
}

// The old content, `size` bytes, in a file of its own in `folder` (`kept`): cloned where the file
// system can, else copied; flushed, then named and its folder flushed, before a byte of the file
// changes, so neither a failure nor a kill loses it. 0600: no one else reads it. Its name carries
// the file's identity mark and it carries a mark of what it is (a copy named before it is whole
// is marked so until then, so a later save never takes it for one); it is locked while the save
// holds it, so a later save of the file tells it from one a running save holds. Once whole it is
// marked `whole` (what it holds: the old content, or later content).
int keep_in(Save &save, int folder, int64_t size, int &kept, Made whole)
{
	const Calls &calls = calls_of(save);
	char name[PATH_MAX], mark[9];
	identity_mark(save._device, save._inode, mark);
	bool named = false;
	Mark made = new_mark(Made::PARTIAL_COPY, save._device, save._inode);
	kept = calls.open_unnamed(folder, O_RDWR | O_CLOEXEC, 0600);
	int e = kept >= 0 ? 0 : errno;
	if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) {
		e = with_fresh_scratch_name(
			folder, save._name, name,
			[&](const char *scratch) {
				kept = ::openat(folder, scratch, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
				if (kept < 0)
					return errno;
				// Locked before it is marked: a save that finds it marked finds it held.
				::flock(kept, LOCK_EX | LOCK_NB);
				// A place that cannot hold the mark cannot hold the copy: no later save would name it.
				const int e = set_mark(kept, scratch, made);
				if (e) {
					close_quietly(kept);
					::unlinkat(folder, scratch, 0);
				}
				return e;
			},
			mark);
		named = e == 0;
	}
	if (e)
		return e;
	::flock(kept, LOCK_EX | LOCK_NB);
	if (named)
		save._kept_name = full_path(folder, name, save._kept, sizeof(save._kept));
	e = put_content(calls, kept, save._target_fd, size);
	if (e == 0)
		e = sync_checked(calls, kept);
	made.made = whole;
	// Marked whole once its content is flushed, and flushed again so the mark holds before a byte
	// of the file changes (a file system without user attributes keeps no mark: never found).
	if (e == 0 && named && (e = set_mark(kept, name, made)) == 0)
		e = sync_checked(calls, kept);
	if (e == 0 && !named && (e = name_unnamed(folder, save._name, kept, name, mark, &made)) == 0)
		save._kept_name = full_path(folder, name, save._kept, sizeof(save._kept));
	if (e == 0)
		e = sync_folder(calls, folder, kept);
	if (e) {
		// A copy not made whole is no copy of the old content; one that cannot be removed is told.
		if (drop_kept(save, kept) != 0)
			add_path(save._left, save._kept);
		save._kept[0] = 0;
	}
	return e;
}

// The old content in memory (`kept`), where it fits the room left there: it puts the old content
// back after a failure, but a kill loses it, as it loses what a plain write replaced.
int keep_in_memory(Save &save, int64_t size, int64_t room, int &kept)
{
	if (size > room)
		return ENOMEM;
	kept = ::memfd_create("safe_save", MFD_CLOEXEC);
	const int e = kept < 0 ? errno : put_content(calls_of(save), kept, save._target_fd, size);
	if (e)
		close_quietly(kept);
	return e;
}

// Keeps the old content beside the file; where that cannot be (its folder may not be written, the
// file was reached through the kernel, or it has no room) in $TMPDIR, where that cannot hold it in
// /tmp, else in memory; refused where none can, naming each place tried with its reason and what
// to fix. Marked `whole` once whole.
int keep_old(Save &save, int64_t size, int &kept, Made whole)
{
	Tried tried[1 + TEMPORARY_FOLDERS];
	int count = 0;
	if (!save._scratch_elsewhere && !save._through_kernel) {
		const int e = keep_in(save, save._folder, size, kept, whole);
		if (e == 0)
			return 0;
		record(tried[count++], "beside the file", "", e, nullptr);
	}
	TemporaryFolder places[TEMPORARY_FOLDERS];
	for (int i = 0; i < TEMPORARY_FOLDERS; ++i) {
		TemporaryFolder &place = places[i];
		if (!open_temporary_folder(i, i ? &places[i - 1] : nullptr, place))
			continue;
		if (place.folder >= 0) {
			save._kept_folder = place.folder;
			place.folder = -1;
			place.error = keep_in(save, save._kept_folder, size, kept, whole);
			if (place.error == 0)
				return 0;
			close_quietly(save._kept_folder);
		}
		record(tried[count++], "in ", place.label, place.error, place.why);
	}
	// Memory holds what the new content kept there left of its room.
	const int64_t room = save._scratch_elsewhere && save._scratch_place == TEMPORARY_FOLDERS
		? save._memory_room
		: calls_of(save).memory_room();
	const int e = keep_in_memory(save, size, room, kept);
	if (e)
		tell_not_kept(save, tried, count, size, room);
	return e;
}

// Puts the old content back from the kept copy after a failure; the copy goes once the file holds
// it again, flushed. False where the put-back changed nothing of the file.
bool put_back(Save &save, int &kept, int64_t size, mode_t mode)
{
	const Calls &calls = calls_of(save);
	// Emptied first: whatever of the new content got in gives its room back.
	if (calls.ftruncate(save._target_fd, 0) != 0)
		return false;
	if (put_content(calls, save._target_fd, kept, size) != 0 || sync_checked(calls, save._target_fd) != 0)
		return true;
	if ((mode & (S_ISUID | S_ISGID)) && ::fchmod(save._target_fd, mode & 07777) != 0)
		return true;
	save._changed = false;
	drop_kept(save, kept);
	return true;
}

// What the file holds after a failure that left it changed: all of the new content, `size` bytes
// of which all got in (only its last truncation or flush failed), followed by the end of the old
// where that was longer and the truncation failed; else part of it.
void tell_what_it_holds(Save &save, bool copied, int64_t size)
{
	struct stat st;
	save._holds_new = copied && ::fstat(save._target_fd, &st) == 0 && int64_t(st.st_size) >= size;
	save._old_end = save._holds_new && int64_t(st.st_size) > size;
}

} // namespace

int copy_bytes(const Calls &calls, int to, int from, int64_t size)
{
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
	return 0;
}

Anew writes_anew(int fd)
{
	struct statfs fs;
	if (::fstatfs(fd, &fs) == 0 && uint32_t(fs.f_type) == BTRFS_MAGIC)
		return Anew::FILE_SYSTEM;
	// Blocks shared with another file (a reflink) are written anew wherever the file system is.
	alignas(8) char buffer[sizeof(struct fiemap) + 32 * sizeof(struct fiemap_extent)];
	struct fiemap *map = reinterpret_cast<struct fiemap *>(buffer);
	for (uint64_t at = 0;;) {
		std::memset(buffer, 0, sizeof(buffer));
		map->fm_start = at;
		map->fm_length = FIEMAP_MAX_OFFSET - at;
		map->fm_extent_count = 32;
		if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
			return Anew::NO;
		for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
			const struct fiemap_extent &extent = map->fm_extents[i];
			if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
				return Anew::SHARED_BLOCKS;
			if (extent.fe_flags & FIEMAP_EXTENT_LAST)
				return Anew::NO;
			at = extent.fe_logical + extent.fe_length;
		}
	}
}

int may_overwrite_unkept(Save &save)
{
	const int access = ::fcntl(save._target_fd, F_GETFL);
	if (access < 0)
		return errno;
	if ((access & O_ACCMODE) == O_RDWR)
		return 0;
	const Anew anew = writes_anew(save._target_fd);
	if (anew == Anew::NO)
		return 0;
	save._why = anew == Anew::FILE_SYSTEM ? NOT_READABLE_NOR_RESERVABLE : NOT_READABLE_SHARING_BLOCKS;
	save._why_alone = true;
	return EACCES;
}

namespace {

// The copy road once no other save of the file runs.
int copy_in_its_turn(Save &save)
{
	const Calls &calls = calls_of(save);
	save._failed = Step::REPLACE;
	// Under the lock no other save of this file runs: a copy of its old content found now was left.
	// Where there is one a stopped save may have cut the file, so the copy kept now is of later
	// content.
	const Made whole = find_left_copies(save) > 0 ? Made::LATER_COPY : Made::WHOLE_COPY;
	struct stat content, target;
	if (::fstat(save._fd, &content) != 0 || ::fstat(save._target_fd, &target) != 0)
		return errno;
	const int64_t size = int64_t(content.st_size), old_size = int64_t(target.st_size);
	int kept = -1;
	const int access = ::fcntl(save._target_fd, F_GETFL);
	if (access < 0)
		return errno;
	if ((access & O_ACCMODE) == O_RDWR) {
		if (const int e = keep_old(save, old_size, kept, whole))
			return e;
	} else if (const int e = may_overwrite_unkept(save))
		return e;
	else if (size > 0 && calls.fallocate(save._target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
		// A file this user may write but not read cannot be kept: its space must be reserved.
		const int e = errno;
		if (e == EOPNOTSUPP || e == ENOSYS) {
			save._why = NOT_READABLE_NO_RESERVATION;
			save._why_alone = true;
		}
		return e;
	}
	// A file system that reserves refuses here, before a byte changes; one that cannot goes on,
	// the old content kept.
	if (kept >= 0 && size > old_size && calls.fallocate(save._target_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
		errno == ENOSPC) {
		drop_kept(save, kept);
		return ENOSPC;
	}
	save._changed = true;
	// Set-ID bits go before new content arrives; a writer that does not own the file cannot change
	// them, but then the system drops them itself on the first write.
	int e = 0;
	if ((target.st_mode & (S_ISUID | S_ISGID)) && ::fchmod(save._target_fd, target.st_mode & 01777) != 0 &&
		errno != EPERM)
		e = errno;
	// With the old content kept, the file is emptied first, as a plain write would: the room its
	// blocks held takes the new content where the file system writes every block anew.
	if (e == 0 && kept >= 0 && calls.ftruncate(save._target_fd, 0) != 0)
		e = errno;
	bool copied = false;
	if (e == 0)
		e = put_content(calls, save._target_fd, save._fd, size, &copied);
	if (e == 0) {
		save._failed = Step::FLUSH;
		e = sync_checked(calls, save._target_fd);
	}
	// What the file holds after a failure that leaves it changed is told.
	if (kept < 0) {
		if (e)
			tell_what_it_holds(save, copied, size);
		return e;
	}
	if (e && !put_back(save, kept, old_size, target.st_mode))
		tell_what_it_holds(save, copied, size);
	else if (e == 0 && drop_kept(save, kept) != 0) {
		// Saved: the copy goes; one that stays is told.
		add_path(save._left, save._kept);
		save._kept[0] = 0;
	}
	// A copy that stays after a failure is named with it, and held until told.
	if (save._kept[0] && kept >= 0) {
		hold_until_told(save, kept);
		kept = -1;
	}
	close_quietly(kept);
	return e;
}

} // namespace

int copy_in(Save &save)
{
	save._failed = Step::LOCK;
	if (const int e = take_turn(save._target_fd))
		return e;
	return copy_in_its_turn(save);
}

} // namespace detail
} // namespace safe_save
