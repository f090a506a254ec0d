#pragma once

// Saving over the file a user named without destroying what that name stands for, nor touching a
// file the name did not stand for when the save was planned.
//  - The path is walked one name at a time from held folders; every step after is relative to the
//    folder that holds the file, and the file's identity (device, inode) is taken from a
//    descriptor. A symbolic link (or a chain) stays; the file it names is saved, a dangling link
//    gets it created in its folder. A link anywhere on the path that sits in a sticky folder
//    others may write is followed only when it belongs to the saving user or to the folder's
//    owner, whatever the system is set to. Nothing bounds the whole expansion: each link's text is
//    walked in its turn, as the kernel does. A link of /proc that names no path (/dev/stdout or
//    /dev/fd/N naming a pipe or socket) is opened through the kernel and written in place; one
//    naming a regular file no path leads to (deleted, or in a folder this user may not search) is
//    opened through the kernel too and copied into. On a file system that ignores case the name
//    keeps the case it is stored with.
//  - A regular file with one link (or no file yet) is written to a scratch file in its folder,
//    which takes the old file's owner, group, extended attributes and permission bits before the
//    first byte, set-user-ID and set-group-ID bits dropped; its access list is exactly the old
//    file's (none where it had none). Where the file system cannot hold modes, the save goes on
//    without them, as a plain write does. Once complete and flushed it replaces the name, but only
//    while the name still stands for the file planned (for a new file: while nothing took the
//    name meanwhile). A failed save leaves the old file whole.
//  - A regular file with other hard links, a mount of its own, in a folder this user may not
//    write, or whose owner, group or attributes this user cannot give a new file, is copied into:
//    the content goes to a scratch file first (in the folder, else in $TMPDIR, /tmp or memory, each
//    taking over what was written where the one before fills). Memory takes no more than half of
//    what the system says it can still give (MemAvailable), nor more than the memory limits of the
//    process's control group and those above it leave (version 1 or 2) once what the kernel can
//    give back is counted out of their use (see memory_room.h), counted as it is written:
//    beyond that the write fails with ENOMEM, saying so. It is an unmapped file in memory, which
//    the limits on the address space and data (RLIMIT_AS, RLIMIT_DATA) do not count. Then, in its
//    turn among the saves of the file (waited for 2 s at most; see below), the old content is kept in a copy (a clone of its blocks where the file system has them), named,
//    flushed, 0600, before a byte of the file changes: beside the file, or where that cannot be
//    (the folder may not be written, or it cannot hold the copy or its mark for any reason: ENOSPC,
//    EDQUOT, no user extended attributes too) in $TMPDIR, else (unset, or it cannot hold the copy)
//    in /tmp, so that neither a failure nor a kill loses it; where no folder can hold it, in memory,
//    within the room the content may take there (after the new content's share): a failure then
//    puts it back, a kill loses it, as a plain write loses what it replaced. A temporary folder is walked by the same rule for links, and taken only
//    where no user but the saver (and root) may remove or replace what is in it: neither it nor any
//    folder above it may be another user's, be on a file system another user's program serves
//    (FUSE, by the user_id the kernel writes in the file system's own options of its mount) or kept
//    on a loop device in a file another user owns or may write (or in a folder on its path held to
//    this same rule), or be writable by another user while it is not sticky, whether by its mode,
//    its group or its access list (a named user other than the saver, any named group, or the
//    owning group's entry, as far as the mask lets them). Who holds a group the kernel does not
//    say, so a folder its group may write is taken as writable by another user, whatever the group
//    file lists. The file is then emptied and the new content cloned or
//    copied in, set-ID bits dropped. A failure puts the old content back; where even that fails the
//    copy stays and `_kept` gives its full path (none for a copy in memory). No copy can be kept,
//    not even in memory: refused (ENOMEM), naming each place tried with its reason, and the folder
//    to fix and how (at open already where the content goes to memory and the old content alone is
//    more than its room). A file this user may write but not read is overwritten in room
//    reserved first, and refused (EACCES, or the errno of the reservation where the file system has
//    none) where the file system writes every block anew (btrfs) or the file shares its blocks with
//    another, or cannot reserve, for nothing else covers that; the refusal says to save elsewhere,
//    then copy over it.
//  - A kept copy's name carries a mark of the file's identity, and the copy carries a mark only
//    its owner can set (a user extended attribute: what it is, which file it was kept of, the tag
//    of its name, when); it is locked while its save holds it. A later save of the same file, on
//    either road, looks beside the file and in the temporary folders for copies that mark proves a
//    save of this file made and no save holds, which a save that was stopped (killed) left: whole
//    ones are named in `_found` and count as told (0400) only once the caller says it showed them
//    (told()); copies never made whole, and scratches of new content the copy road named (no
//    unnamed files: NTFS), are removed. A copy kept while an earlier one is left untold holds
//    what a stopped save may have cut, and is marked so: copies of the old content are named
//    first, then those, each oldest first, eight at most whatever order the folders list them in
//    (the next save names the next ones). On the rename road the file's identity changes, so what
//    that save does not name (or its caller does not tell) no later save names. A file no such
//    mark proves is never named nor changed; a file system without user attributes (FAT, exFAT,
//    NTFS without streams) holds no copy, so none is left there.
//  - Copy-road saves of one file take turns, so two never interleave: the turn is a write lock of
//    the open file on one byte far past its content, which only a process that opened the file for
//    writing can take, and which every saver sees, whatever its user, namespace or sandbox. So a
//    process that may only read the file holds no save back by `flock` or by a lock of what the
//    file holds; only a read lock reaching that byte (a lock to the end of the file) does. A save
//    waits 2 s for its turn, then is refused ("another process holds the file").
//  - Anything else (a device, a pipe) is written in place, opened without following a link and
//    checked to be the thing planned. A pipe with no reader fails at once (ENXIO); one whose reader
//    leaves fails with EPIPE, the process's handling of SIGPIPE unchanged.
//  - A regular file that its mode bits do not let this user write is refused with EACCES, even for
//    root, whom access(2) would let through.
//  - The scratch is an unnamed file where the file system offers one (gone with the process if it
//    dies), named only when complete. Otherwise it is named after the file, shortened by whole
//    UTF-8 characters to stay within the folder's name limit, followed by ".<random>.partial":
//    no process id, so stale ones from earlier runs never stand in the way. Names are as long as
//    the file system holds; no buffer of NAME_MAX bytes limits them.
//  - The library writes, flushes and closes the content itself: the file is flushed before it
//    replaces the name, the folder after (through the file system where the folder cannot be
//    opened for reading), and the first failure of any step is the answer. A failed flush of the
//    folder once the name holds the new content is Step::FOLDER: saved, the flush failed. A file
//    the save made that cannot be removed is named in `_left` (several joined by ", "), and by
//    reason() after a failure. A scratch is closed before it is removed (a FUSE file system hides
//    or refuses the removal of an open file), and a removal refused for a moment (EBUSY) is tried
//    again.
// Every call answers 0 or the errno that stopped it; the caller words the failure in its own
// line's texts (reason() gives the words for the cases errno does not say). The library takes
// nothing from the heap; a save belongs to one thread at a time.

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace safe_save {

enum class Way
{
	BESIDE, // scratch moved over the file
	COPY_IN, // scratch copied into the file (other hard links, owner that cannot be kept)
	IN_PLACE, // the file itself written (device, pipe)
};

// The system calls the library makes for the content, which a test can replace to make one fail.
struct Calls
{
	ssize_t (*write)(int fd, const void *data, size_t size);
	ssize_t (*pwrite)(int fd, const void *data, size_t size, int64_t offset);
	int (*fsync)(int fd);
	int (*close)(int fd);
	int (*fallocate)(int fd, int mode, int64_t offset, int64_t length);
	// An unnamed file in `folder` (O_TMPFILE), or -1 with errno.
	int (*open_unnamed)(int folder, int flags, mode_t mode);
	// Makes `to` share all of `from`'s blocks (FICLONE), or -1 with errno.
	int (*clone)(int to, int from);
	// Flushes the file system `fd` is on (syncfs).
	int (*syncfs)(int fd);
	// Removes a file the save made (unlinkat).
	int (*unlinkat)(int folder, const char *name, int flags);
	// Sets the length of what the content is copied into or kept in (ftruncate).
	int (*ftruncate)(int fd, int64_t length);
	// How many bytes of content may be kept in memory, asked when the content goes there.
	int64_t (*memory_room)();
};
// The calls of every save that names none; the system's unless a test changed them. Put them back
// with system_calls().
Calls &calls();
Calls system_calls();

// The step a save failed at, for lines that word each differently.
enum class Step
{
	NONE,
	OPEN,
	WRITE,
	FLUSH,
	CLOSE,
	REPLACE,
	// The copy road did not get its turn in time: another save of the file holds it.
	LOCK,
	// The name holds the new content; the folder's flush failed after.
	FOLDER,
};

struct Save
{
	Save() = default;
	~Save();
	Save(const Save &) = delete;
	Save &operator=(const Save &) = delete;

	// The folder holding the file, and the file's name in it (links followed); whether the folder
	// is open for reading (else it is flushed through the file system).
	int _folder = -1;
	bool _folder_readable = false;
	char _name[PATH_MAX] = {};
	// The name is a link of /proc the kernel follows (a pipe or socket through /dev/fd).
	bool _through_kernel = false;
	Way _way = Way::BESIDE;
	bool _existed = false;
	// The planned file: identity, kind and mode bits, owner.
	uint64_t _device = 0;
	uint64_t _inode = 0;
	mode_t _mode = 0;
	uid_t _owner = 0;
	gid_t _group = 0;
	// Open on the file itself: in place, on the copy road, or when asked to hold it.
	int _target_fd = -1;
	// open() made the file empty to hold it (the planned identity is then that file's); only that
	// file is ever removed again.
	bool _created = false;
	// What the content is written to (the scratch, or the file in place).
	int _fd = -1;
	// The scratch's name in the folder once it has one, and its identity; outside the folder (one
	// this user may not write) it never gets one.
	char _scratch[PATH_MAX] = {};
	bool _scratch_elsewhere = false;
	// Where a scratch outside the folder is: 0 $TMPDIR, 1 /tmp, 2 memory. It moves on to the next
	// when its file system fills. In memory: how many bytes more it may take.
	int _scratch_place = 0;
	int64_t _memory_room = 0;
	uint64_t _scratch_device = 0;
	uint64_t _scratch_inode = 0;
	// The copy road: where the old content is kept, by its full path where the system can tell it
	// ("" when no copy is held); after a failure it stays only where it could not be put back. Its
	// folder (-1: the save's) and where its name starts in `_kept`.
	char _kept[PATH_MAX] = {};
	int _kept_folder = -1;
	size_t _kept_name = 0;
	// A byte of the file changed, or its name holds new content: a failure leaves it as it was only
	// while this is false.
	bool _changed = false;
	// The full paths of what the save made and could not remove, joined by ", " ("" else).
	char _left[PATH_MAX] = {};
	// Copies of the file's content that earlier saves of it kept and left (they were stopped),
	// found by this one: full paths joined by ", " ("" else), a copy of the content before the
	// first stopped save first; `_found_first`: the length of that one's path (0 where none is
	// named). The others hold what the file held when each later one began, which may be cut.
	char _found[PATH_MAX] = {};
	size_t _found_first = 0;
	// The copies this save named (found, or kept and left), held until the caller told them
	// (told()): a later save names them again until then.
	static constexpr int HELD_MOST = 8;
	int _held[HELD_MOST] = {-1, -1, -1, -1, -1, -1, -1, -1};
	int _held_count = 0;
	// Why the save was refused, where the errno alone does not say; null otherwise. `_why_alone`:
	// the words say all, the system's text of the errno does not follow them.
	const char *_why = nullptr;
	bool _why_alone = false;
	// Words of a refusal made for this save, as the places no copy of the old content could be kept
	// in, each with its reason (`_why` then points here).
	char _words[2048] = {};
	// The copy road failed and could not put the old content back, but the file holds all of the
	// new (only its last truncation or flush failed); `_old_end`: followed by the end of the old
	// content, which was longer (the truncation that failed was to cut it).
	bool _holds_new = false;
	bool _old_end = false;
	// The first failure; commit answers it.
	int _error = 0;
	Step _failed = Step::NONE;
	// The calls this save makes; null: calls().
	const Calls *_calls = nullptr;
	// What reason() wrote, what found() wrote.
	char _reason[3 * PATH_MAX + 512] = {};
	char _found_words[PATH_MAX + 256] = {};
};

// Resolves `path` and decides the way; refuses a regular file the user cannot write (EACCES), a
// chain of links that does not end (ELOOP), a link planted by another user in a sticky folder
// anywhere on the path (EACCES), the last two saying why in `_why`. Touches nothing (but an
// overlay's hard-linked file is copied up first, as any open for writing would, so the plan holds
// the file that will be written).
int plan(const char *path, Save &save);

// Opens what the content is written to (`_fd`). `hold_target`: also keep the file open in
// `_target_fd` until commit or abandon, so the caller can lock it; a file that does not exist yet
// is made empty for that (EWOULDBLOCK when another took the name meanwhile), and removed again by
// abandon while the name still stands for it. ESTALE: the name no longer stands for the file
// planned.
int open(Save &save, bool hold_target = false);

// Writes all of `data`; the first failure stays the answer of every later write and of commit.
// `written`, when given, gets the bytes that were written.
int write(Save &save, const void *data, size_t size, size_t *written = nullptr);

// After the content was written whole: flushes and closes it, moves or copies it onto the file,
// flushes the folder. On failure everything this save made is removed and the errno is given.
int commit(Save &save);

// The words for a failure of `save` with `error`: who holds the file for Step::LOCK, that the
// content was saved for Step::FOLDER, why it was refused, where the old content is when `_kept`
// names it, what of the new content the file holds when it could not be put back; else the
// system's text of `error`. Then what the save made and could not remove (`_left`), and the copies
// earlier saves left (`_found`). Valid until the next call on `save`.
const char *reason(Save &save, int error);

// The words for the copies `_found` names ("" when none): "an earlier save of this file that was
// stopped left its old content in FIRST", then, where there are more, "; later stopped saves
// left what the file held then, which may be cut, in …" (where none holds the old content:
// "earlier stopped saves of this file left what it held then, which may be cut, in …"). Valid
// until the next call on `save`.
const char *found(Save &save);

// The caller showed what the save named (found(), or reason(), which holds it): the copies it
// names count as told (marked so, 0400) and are let go. Until then every later save of the file
// names them again, so a save stopped before its caller spoke hides none.
void told(Save &save);

// Whether a save that failed (or was given up) left the file as it was.
bool left_as_it_was(const Save &save);

// Gives up: removes the scratch (only the file this save made), closes what is held.
void abandon(Save &save);

// The scratch name for the file `name` and `tag`, within `name_max` bytes, into `out` of `size`
// bytes; ENAMETOOLONG when it does not fit there.
int scratch_name(const char *name, const char *tag, size_t name_max, char *out, size_t size);

} // namespace safe_save
