#pragma once

// What the parts of the save library share: the calls a save makes, identities, scratch names.

#include "safe_save/safe_save.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>

namespace safe_save {
namespace detail {

constexpr int SCRATCH_ATTEMPTS = 100;
// How often a removal the file system refuses for a moment is tried again, 10 ms apart.
constexpr int REMOVAL_TRIES = 20;

const Calls &calls_of(const Save &save);

inline bool same(const struct stat &st, uint64_t device, uint64_t inode)
{
	return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

void close_quietly(int &fd);

// Random text for a scratch name, not tied to the process.
void random_tag(char (&tag)[17]);

// The folder's limit for one name, in bytes.
size_t name_max(int folder);

// Tries fresh scratch names for the file `name` in `folder` until `make(scratch)` succeeds (0, the
// scratch name is then copied to `out`, of PATH_MAX bytes) or fails otherwise than with EEXIST. A
// name the file system finds too long is tried again shorter. `mark`, where given, is the first
// half of each name's tag (8 characters; see identity_mark).
template <class Make>
int with_fresh_scratch_name(int folder, const char *name, char *out, Make make, const char *mark = nullptr)
{
	size_t limit = name_max(folder);
	for (int attempt = 0; attempt < SCRATCH_ATTEMPTS; ++attempt) {
		char tag[17];
		random_tag(tag);
		if (mark)
			std::memcpy(tag, mark, 8);
		char scratch[PATH_MAX];
		if (const int e = scratch_name(name, tag, limit, scratch, sizeof(scratch)))
			return e;
		const int e = make(static_cast<const char *>(scratch));
		if (e == EEXIST)
			continue;
		if (e == ENAMETOOLONG && limit > 64) {
			// The limit the file system gives counts bytes; its own may count characters.
			limit = limit > 255 ? 255 : limit - 32;
			continue;
		}
		if (e == 0)
			std::memcpy(out, scratch, sizeof(scratch));
		return e;
	}
	return EEXIST;
}

struct Mark;

// Links an unnamed file `fd` into `folder` under a fresh scratch name for the file `name` (into
// `out`), its tag marked where `mark` is given; `made`, where given, is set on it for that name first
// (where that fails, its errno: the file is not named).
int name_unnamed(
	int folder, const char *name, int fd, char *out, const char *mark = nullptr, const Mark *made = nullptr);

// Removes `name` from `folder` while it is still the file of `device` and `inode` (the save's
// own); a removal the file system refuses for a moment (EBUSY) is tried again a few times. 0 or
// the errno of the removal (ENOENT: gone already, nothing to do). The file must not be held open:
// FUSE file systems hide or refuse the removal of an open file.
int remove_named(const Calls &calls, int folder, const char *name, uint64_t device, uint64_t inode);

// Closes `fd`, then removes `name` from `folder` while it is still that file (remove_named).
int remove_own(const Calls &calls, int folder, const char *name, int &fd);

// `name` in `folder` as a path that leads to it: the folder's full path where the system can tell
// it, else the bare name. Writes at most `size` bytes; gives the offset of the name in `out`.
size_t full_path(int folder, const char *name, char *out, size_t size);

// Adds `path` to a list of paths joined by ", " (what the save left behind, the copies it found); a
// path with no room left is not added.
void add_path(char (&list)[PATH_MAX], const char *path);

// A temporary folder a save may put a file in: `label` names it in a refusal; held in `folder`,
// else -1 with `error` (and `why` where errno does not say).
struct TemporaryFolder
{
	const char *label = nullptr;
	int folder = -1;
	int error = 0;
	const char *why = nullptr;
	// Its identity, where the walk reached it.
	uint64_t device = 0;
	uint64_t inode = 0;
	// Why, where a folder above it stops it (`why` then points here).
	char words[512] = {};
};

// $TMPDIR, then /tmp.
constexpr int TEMPORARY_FOLDERS = 2;

// Temporary folder `index` (0: $TMPDIR, 1: /tmp) into `place`, walked under the rule for links in
// sticky folders, and usable only where neither it nor any folder above it is untrusted; false
// where it is not to be tried at all ($TMPDIR unset, or the folder `before` was).
bool open_temporary_folder(int index, const TemporaryFolder *before, TemporaryFolder &place);

// Why a folder may not hold the only copy of a file's old content: another user owns it, serves
// its file system (FUSE), or may change the file its disk is kept in (a loop device's), or may
// write it (by its mode, its group, whoever holds it, or its access list) while it is not sticky;
// null where none of that holds. Root is no other user.
const char *untrusted(int folder, const struct stat &st);

// A place a file of the save could not be put in, and why.
struct Tried
{
	const char *place = "";
	const char *label = "";
	int error = 0;
	char why[512] = {};
};

// Fills `tried` ("beside the file", or "in " and the place's label), the words of `reason` copied.
void record(Tried &tried, const char *place, const char *label, int error, const char *reason);

// Why no copy of the old content (`size` bytes) could be kept: each place tried with its own
// reason, then memory with the `room` it had, and the folder to fix and how, in `_words` (`_why`
// points there).
void tell_not_kept(Save &save, const Tried *tried, int count, int64_t size, int64_t room);

// A size in the words of a refusal ("3 MiB", "12 KiB", "64 bytes").
void size_words(int64_t bytes, char *out, size_t size);
extern const char NO_COPY[];

// An unnamed file outside the save's folder, for content that is copied into the file anyway (the
// old content is never kept there): in the first temporary folder from `from` on that is not on
// the file system `full` (one that filled), else in memory; `place` gets where (the temporary
// folder's index, TEMPORARY_FOLDERS for memory), `tried` (room for TEMPORARY_FOLDERS) the places
// passed over and `count` how many.
int open_elsewhere(const Calls &calls, int from, uint64_t full, int &place, Tried *tried, int &count);

// A line of the kernel's table of mounts (/proc/self/mountinfo), split into its fields in place:
// the device ("major:minor"), the folder of its file system mounted and where (octal escapes
// undone), then after the optional fields and their "-": the file system's type, its source (a
// text the mounter chose) and the file system's own options, as the kernel shows them.
struct MountLine
{
	const char *device = nullptr;
	char *root = nullptr;
	char *point = nullptr;
	const char *type = nullptr;
	const char *source = nullptr;
	const char *super_options = nullptr;
};

// Splits `line` (one line, no newline) into `mount`; false where it is no mount line.
bool split_mount_line(char *line, MountLine &mount);

// Undoes the kernel's octal escapes (\040 for a space, ...) of a field, in place.
void unescape_octal(char *text);

// The value of the option `name` in a list joined by commas ("user_id" in "rw,user_id=5"), up to
// the next comma; null where the list has none.
const char *option_value(const char *options, const char *name);

// Whether the list joined by commas holds the option `name` alone (no value).
bool has_option(const char *options, const char *name);

// Gives each line of the process's table of mounts to `take` until it answers true; false where the
// table could not be read whole (nor `take` stopped it). A line longer than 8 KiB is passed over.
bool each_mount(bool (*take)(const MountLine &mount, void *context), void *context);

// How many bytes of content may be kept in memory (Calls::memory_room of the system).
int64_t system_memory_room();

// Eight characters from a file's identity: the first half of the tag of the files a save of it
// names (copies of its old content, scratches of its new), so a later save of the file finds them.
void identity_mark(uint64_t device, uint64_t inode, char (&mark)[9]);

// What a named file a save made is, as its mark says.
enum class Made : char
{
	SCRATCH = 's', // new content of the copy road
	PARTIAL_COPY = 'p', // a copy of the old content not yet whole (the file not yet changed)
	WHOLE_COPY = 'w', // a whole copy of the old content, not yet told
	// A whole copy made while an earlier stopped save's copy was left untold: what the file held
	// then, which that save may have cut; not yet told.
	LATER_COPY = 'l',
	TOLD_COPY = 't', // a whole copy the caller told
};

// The mark a save sets on a file it makes and names: what it is, the identity of the file saved,
// when it was made. Held in a user extended attribute along with the tag of the file's name: only
// the owner may set it on a file no one else may write, so no other user can make a file of the
// saver's look like one, nor move one onto another name. A file system without user attributes
// (FAT) holds no mark: no copy is kept there, and nothing left there is taken for a save's own.
struct Mark
{
	Made made = Made::SCRATCH;
	uint64_t device = 0;
	uint64_t inode = 0;
	int64_t when = 0;
};
Mark new_mark(Made made, uint64_t device, uint64_t inode);
// The tag of a scratch name ("NAME.<tag>.partial"); false where `name` is none.
bool tag_of(const char *name, char (&tag)[17]);
// Sets `mark` on the file `fd`, to be named (or named) `name`; 0 or the errno.
int set_mark(int fd, const char *name, const Mark &mark);
// Whether `fd`, named `name`, carries a mark set for the file of `device` and `inode` under that
// name; `mark` gets it.
bool read_mark(int fd, const char *name, uint64_t device, uint64_t inode, Mark &mark);
// Marks the whole copy `fd` told and makes it 0400.
void mark_told(int fd);

// Holds the copy `fd` (a descriptor of its own) in `_held` until the caller told it (told()); where
// there is no room it counts as told at once.
void hold_until_told(Save &save, int fd);
// Closes what `_held` holds, untold.
void let_held_go(Save &save);

// What earlier saves of this file that were stopped left, in its folder and the temporary
// folders, that a mark proves theirs: whole copies are named in `_found` (those of the old content
// before those of later content, each oldest first; the first HELD_MOST of that order, whatever
// order the folders list them in) and held until told; scratches and copies never made whole (the
// file was not changed after them) are removed. What a running save holds (its lock) is passed
// over. Gives how many untold whole copies were found, named or not: the file may be cut by a
// stopped save where there are any.
int find_left_copies(Save &save);

// Flushes the folder `folder` (open for reading, or only held): through the file system of `fd`, a
// file in it, where the folder cannot be read.
int sync_folder(const Calls &calls, int folder, int fd);

// Owner, group, extended attributes (the access list exactly the old file's) and mode of the old
// file on the scratch; EPERM where they cannot be given to a new file (the file is then copied
// into).
int keep_who_may_read(Save &save);

// Flushes `fd`; a flush the kind of file does not support (a pipe, a device) is no failure.
int sync_checked(const Calls &calls, int fd);

// Why a path whose links do not end is refused.
extern const char LINK_LOOP[];

// Resolves `path` one name at a time from held folders into the save's folder and name, its
// links followed by the system's rule for sticky folders; `st` gets what the name stands for. The
// identity the kernel found (`found`, when `existed`) must be what the walk ends at (EAGAIN).
int walk(const char *path, bool existed, const struct stat &found, Save &save, struct stat &st);

// The folder `path` names, walked by the same rule and held by a descriptor; -1 with errno (and
// `why` where the rule refused it).
int walk_to_folder(const char *path, const char *&why);

// The copy road: the scratch's content into the planned file, the old content kept in a named copy
// (beside it, else in the temporary folder) until the new is whole, in the save's turn (take_turn).
int copy_in(Save &save);

// Waits (2 s at most) until no other save of the file `target` (open for writing) runs, then
// holds the turn until the last descriptor of `target`'s open file is closed: 0, or EWOULDBLOCK
// where another process held it all that time. The turn is a write lock of an open file on one
// byte far past the content; only a process that opened the file for writing can take such a lock,
// so savers of every user, namespace and sandbox exclude one another through it, and a lock a
// process that may only read the file can take (flock, or a lock of a record of its content) holds
// no save back. A read lock that reaches that byte (one to the end of the file) does: the one way
// left for a reader to hold a save back, and its refusal says another process holds the file.
int take_turn(int target);

// Copies the first `size` bytes of `from` to the same places of `to`, block by block (Calls::pwrite).
int copy_bytes(const Calls &calls, int to, int from, int64_t size);

// Whether overwriting the file `fd` needs room the file system never reserved: NO, or it writes
// every block anew (btrfs), or the file shares its blocks with another (a reflink).
enum class Anew
{
	NO,
	FILE_SYSTEM,
	SHARED_BLOCKS,
};
Anew writes_anew(int fd);

// EACCES (why in `_why`) where the file to copy into is held for writing only, so no copy of its
// old content can be kept, and overwriting it needs room no reservation covers; else 0.
int may_overwrite_unkept(Save &save);

} // namespace detail
} // namespace safe_save
