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

// Tries fresh scratch names in the folder until `make(name)` succeeds (0, the name is then copied
// to `out`, of PATH_MAX bytes) or fails otherwise than with EEXIST. A name the file system finds
// too long is tried again shorter.
template <class Make> int with_fresh_scratch_name(const Save &save, char *out, Make make)
{
	size_t limit = name_max(save._folder);
	for (int attempt = 0; attempt < SCRATCH_ATTEMPTS; ++attempt) {
		char tag[17];
		random_tag(tag);
		char name[PATH_MAX];
		if (const int e = scratch_name(save._name, tag, limit, name, sizeof(name)))
			return e;
		const int e = make(static_cast<const char *>(name));
		if (e == EEXIST)
			continue;
		if (e == ENAMETOOLONG && limit > 64) {
			// The limit the file system gives counts bytes; its own may count characters.
			limit = limit > 255 ? 255 : limit - 32;
			continue;
		}
		if (e == 0)
			std::memcpy(out, name, sizeof(name));
		return e;
	}
	return EEXIST;
}

// Links an unnamed file `fd` into the save's folder under a fresh scratch name (into `out`).
int name_unnamed(const Save &save, int fd, char *out);

// An unnamed file outside the save's folder (the temporary folder, else memory), for content that
// is copied into the file anyway.
int open_elsewhere(const Calls &calls);

// Owner, group, extended attributes (the access list exactly the old file's) and mode of the old
// file on the scratch; EPERM where they cannot be given to a new file (the file is then copied
// into).
int keep_who_may_read(Save &save);

// Flushes `fd`; a flush the kind of file does not support (a pipe, a device) is no failure.
int sync_checked(const Calls &calls, int fd);

// Resolves `path` one name at a time from held folders into the save's folder and name, its
// links followed by the system's rule for sticky folders; `st` gets what the name stands for. The
// identity the kernel found (`found`, when `existed`) must be what the walk ends at (EAGAIN).
int walk(const char *path, bool existed, const struct stat &found, Save &save, struct stat &st);

// The copy road: the scratch's content into the planned file, the old content kept beside until
// the new is whole.
int copy_in(Save &save);

} // namespace detail
} // namespace safe_save
