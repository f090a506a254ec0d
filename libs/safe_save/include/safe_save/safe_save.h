#pragma once

// Saving over the file a user named without destroying what that name stands for.
//  - A symbolic link (or a chain of them) is followed to the file it names; a dangling link gets
//    that file created in its folder. The link itself is never replaced.
//  - A regular file with one link (or no file yet) is written to a scratch file beside it, which
//    takes the old file's permission bits and is renamed over it once complete: a failed save
//    leaves the old file whole.
//  - A regular file with other hard links is written to a scratch file too, then copied into the
//    file itself, so every name sees the new content. Only a failure of that last copy (an I/O
//    error, the space having just been proved) can leave it cut.
//  - Anything else (a device, a pipe) cannot be replaced and is written in place. A pipe with no
//    reader fails at once (ENXIO) rather than waiting for one.
//  - A regular file that its mode bits do not let this user write is refused with EACCES, even for
//    root, whom access(2) would let through.
//  - The scratch name is the file's name, shortened as far as needed to stay within the folder's
//    name limit, followed by ".<pid>.<n>.partial"; it is created exclusively, never followed.
// Every call answers 0 or the errno that stopped it; the caller words the failure in its own line's
// texts. Nothing here is shared between threads except the counter of scratch names, and nothing
// is taken from the heap: paths live in the Save (a path the system could not take, longer than
// PATH_MAX, is ENAMETOOLONG).

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

namespace safe_save {

enum class Way
{
	BESIDE, // scratch renamed over the file
	COPY_IN, // scratch copied into the file (other hard links)
	IN_PLACE, // the file itself written (device, pipe)
};

struct Save
{
	Save() = default;
	~Save();
	Save(const Save &) = delete;
	Save &operator=(const Save &) = delete;

	// The file written: the named path with its links followed.
	char _target[PATH_MAX] = {};
	// Where the content goes first; empty when written in place.
	char _scratch[PATH_MAX] = {};
	Way _way = Way::BESIDE;
	bool _existed = false;
	mode_t _mode = 0;
	// Open on the target itself from open() to commit() when asked to hold it (for a lock the
	// caller takes), or when written in place (then the same descriptor as the returned one).
	int _target_fd = -1;
	// The target was created by open() to be held; abandon() removes it again.
	bool _created = false;
};

// Follows the links of `path` and decides the way; refuses a regular file the user cannot write
// (EACCES), a chain of links that does not end (ELOOP). Touches nothing.
int plan(const char *path, Save &save);

// Opens what the content is written to and gives its descriptor in `fd`, owned by the caller (who
// closes it before commit). `hold_target`: also keep the target open (created empty when missing)
// in `_target_fd` until commit or abandon, so the caller can lock it.
int open(Save &save, int &fd, bool hold_target = false);

// After the content was written whole and its descriptor closed: moves or copies the scratch onto
// the target and removes the scratch. On failure the scratch is removed (and a target open()
// created is removed too) and the errno is given.
int commit(Save &save);

// Gives up: removes the scratch (and a target open() created), closes what is held.
void abandon(Save &save);

// The scratch name beside `target` for `pid` and `counter`, its last component within `name_max`
// bytes, into `out` of `size` bytes; ENAMETOOLONG when it does not fit there.
int scratch_name(const char *target, long pid, unsigned counter, size_t name_max, char *out, size_t size);

} // namespace safe_save
