// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace safe_save {
namespace detail {

namespace {

const char OTHERS_FOLDER[] = "another user owns it";
const char OPEN_TO_ALL[] = "others may write it and it is not sticky";
const char OPEN_TO_GROUP[] = "its group may write it and it is not sticky";
const char OPEN_BY_LIST[] = "its access list lets another user or a group write it, and it is not sticky";
const char LIST_UNKNOWN[] = "its access list cannot be read, and it is not sticky";
const char SERVED_BY_OTHER[] = "its file system is served by another user's program";
const char SERVER_UNKNOWN[] = "whose program serves its file system cannot be told";
const char DISK_FILE_OF_OTHERS[] =
	"its file system is kept in a file that another user owns or may write, or in a folder they may change";
const char DISK_FILE_UNKNOWN[] = "the file its file system is kept in cannot be looked at";

constexpr uint32_t FUSE_MAGIC = 0x65735546;
constexpr unsigned LOOP_MAJOR = 7;

// An access list as the kernel gives it: a version word, then entries of a tag, permission bits and
// an id, each little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_GROUP = 0x08;
constexpr uint16_t ACL_WRITE = 0x02;
constexpr size_t ACL_ENTRY = 8;

// How many files behind disks (a loop device's file on another loop device's file system, ...) are
// followed before the answer is that it cannot be told.
constexpr int MAX_DISKS_DEEP = 8;

// Whether `uid` is another user than the saver: root may write anything anyway, so it is none.
bool another(uid_t uid, uid_t saver) { return uid != saver && uid != 0; }

uint32_t little_endian(const unsigned char *at, size_t bytes)
{
	uint32_t v = 0;
	for (size_t i = bytes; i > 0; --i)
		v = (v << 8) | at[i - 1];
	return v;
}

// Who other than the saver may write through the access list of a file whose mask lets writing
// (others_write reads the mask, the mode's group bits): a named user, any named group, or the
// owning group (the owner is checked apart, others' bits are the mode's). Who holds a group the
// kernel does not say: any process may have been given it, so a group that may write is taken as
// another user. `list` holds `size` bytes.
const char *list_writes(const unsigned char *list, size_t size, uid_t saver)
{
	if (size < 4 || little_endian(list, 4) != ACL_VERSION || (size - 4) % ACL_ENTRY != 0)
		return LIST_UNKNOWN;
	for (size_t at = 4; at < size; at += ACL_ENTRY) {
		const uint32_t tag = little_endian(list + at, 2), id = little_endian(list + at + 4, 4);
		if (!(little_endian(list + at + 2, 2) & ACL_WRITE))
			continue;
		if ((tag == ACL_USER && another(uid_t(id), saver)) || tag == ACL_GROUP || tag == ACL_GROUP_OBJ)
			return OPEN_BY_LIST;
	}
	return nullptr;
}

// Whether a user other than the saver may write the file or folder by its mode, its group or its
// access list. With an access list the group's bits of the mode are its mask: where they do not
// let the group write, no entry of the list lets anyone. Without one, a group that may write is
// another user: the kernel does not say who holds a group (a supplementary group is set by
// whatever started a process), and a file of the system names only part of them.
const char *others_write(int fd, const struct stat &st, uid_t saver)
{
	if (st.st_mode & S_IWOTH)
		return OPEN_TO_ALL;
	if (!(st.st_mode & S_IWGRP))
		return nullptr;
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
	alignas(4) unsigned char list[4 + 512 * ACL_ENTRY];
	const ssize_t n = ::getxattr(proc, "system.posix_acl_access", list, sizeof(list));
	if (n >= 0)
		return list_writes(list, size_t(n), saver);
	if (errno == ENODATA || errno == ENOTSUP)
		return OPEN_TO_GROUP;
	return LIST_UNKNOWN;
}

// The FUSE option user_id of the mount of `device`, which names the user who started the program
// that serves it; the kernel writes it in the file system's own options, after the source a
// mounter may name as it likes.
struct MounterSearch
{
	char device[32];
	int64_t user = -1;
};

bool take_mounter(const MountLine &mount, void *context)
{
	MounterSearch &search = *static_cast<MounterSearch *>(context);
	if (std::strcmp(mount.device, search.device) != 0)
		return false;
	const char *value = option_value(mount.super_options, "user_id");
	if (value && *value >= '0' && *value <= '9') {
		char *end = nullptr;
		const long long user = std::strtoll(value, &end, 10);
		if ((*end == ',' || *end == 0) && user >= 0 && user <= UINT32_MAX)
			search.user = user;
	}
	return true;
}

// The user who started the program serving the FUSE file system of `device`; -1 where the kernel
// does not say.
int64_t fuse_mounter(dev_t device)
{
	MounterSearch search;
	std::snprintf(search.device, sizeof(search.device), "%u:%u", major(device), minor(device));
	each_mount(take_mounter, &search);
	return search.user;
}

// The file a loop device keeps its disk in, as the kernel names it (for a partition, its whole
// device's); 0, ENOENT where `device` is no loop device, or the errno of the reading.
int disk_file_of(dev_t device, char *path, size_t size)
{
	static const char *const ABOVE[] = {"", "/.."};
	for (const char *up : ABOVE) {
		char sys[96];
		std::snprintf(
			sys, sizeof(sys), "/sys/dev/block/%u:%u%s/loop/backing_file", major(device), minor(device), up);
		const int fd = ::open(sys, O_RDONLY | O_CLOEXEC);
		if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
			// Whether a device is a loop device's partition only the system's files say; a whole
			// loop device is known by its number.
			return major(device) == LOOP_MAJOR ? errno : ENOENT;
		if (fd < 0)
			continue;
		ssize_t n;
		do
			n = ::read(fd, path, size - 1);
		while (n < 0 && errno == EINTR);
		const int e = n < 0 ? errno : 0;
		::close(fd);
		if (n < 0)
			return e;
		path[n] = 0;
		if (n > 0 && path[n - 1] == '\n')
			path[n - 1] = 0;
		return 0;
	}
	return major(device) == LOOP_MAJOR ? EIO : ENOENT;
}

const char *served_by_another(int folder, const struct stat &st, uid_t saver, int disks);

// The next name of the path `rest` (past any slashes), cut off with a null; null at its end.
char *next_name(char *&rest)
{
	while (*rest == '/')
		++rest;
	if (!*rest)
		return nullptr;
	char *name = rest;
	rest = std::strchr(rest, '/');
	if (rest)
		*rest++ = 0;
	else
		rest = name + std::strlen(name);
	return name;
}

// Whether another user may change the file or folder `at` on the way to a disk's file: its owner,
// who serves its file system or keeps that one's disk (once for each file system: `checked` is the
// one looked at last), or who may write it while it is not a sticky folder.
bool changed_by_another(int at, const struct stat &st, uid_t saver, int disks, dev_t &checked)
{
	if (another(st.st_uid, saver))
		return true;
	if (st.st_dev != checked) {
		if (served_by_another(at, st, saver, disks))
			return true;
		checked = st.st_dev;
	}
	const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
	return !sticky_folder && others_write(at, st, saver);
}

// Why the file at `path` (a disk's, named by the kernel) may be changed by another user: walked
// from the root one name at a time, no link followed, each folder on the way and the file itself
// held to the rule for a temporary folder's.
const char *disk_file_untrusted(const char *path, uid_t saver, int disks)
{
	// A name the kernel could not give as a path from this root, or of a file since deleted.
	const size_t length = std::strlen(path);
	const char deleted[] = " (deleted)";
	if (path[0] != '/' || length >= PATH_MAX ||
		(length >= sizeof(deleted) - 1 && std::strcmp(path + length - (sizeof(deleted) - 1), deleted) == 0))
		return DISK_FILE_UNKNOWN;
	char names[PATH_MAX];
	std::memcpy(names, path, length + 1);
	char *rest = names;
	dev_t checked = dev_t(-1);
	int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
	const char *why = nullptr;
	for (struct stat st; !why;) {
		if (at < 0 || ::fstat(at, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
			why = DISK_FILE_UNKNOWN;
		else if (changed_by_another(at, st, saver, disks, checked))
			why = DISK_FILE_OF_OTHERS;
		const char *name = why ? nullptr : next_name(rest);
		// The path ends at the file, and only there.
		const bool file = !why && S_ISREG(st.st_mode);
		if (!why && file == (name != nullptr))
			why = DISK_FILE_UNKNOWN;
		if (why || !name)
			break;
		const int down = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
		::close(at);
		at = down;
	}
	close_quietly(at);
	return why;
}

// Whether another user's program serves the folder's file system (FUSE, by the user the kernel
// names; whatever owner it reports), or its disk is kept in a file another user may change.
const char *served_by_another(int folder, const struct stat &st, uid_t saver, int disks)
{
	struct statfs fs;
	if (::fstatfs(folder, &fs) != 0)
		return SERVER_UNKNOWN;
	if (uint32_t(fs.f_type) == FUSE_MAGIC) {
		const int64_t mounter = fuse_mounter(st.st_dev);
		if (mounter < 0)
			return SERVER_UNKNOWN;
		if (another(uid_t(mounter), saver))
			return SERVED_BY_OTHER;
	}
	// A FUSE file system may have a disk too (fuseblk).
	char path[PATH_MAX + 16];
	const int e = disk_file_of(st.st_dev, path, sizeof(path));
	if (e == ENOENT)
		return nullptr;
	if (e != 0 || disks >= MAX_DISKS_DEEP)
		return DISK_FILE_UNKNOWN;
	return disk_file_untrusted(path, saver, disks + 1);
}

const char *untrusted_within(int folder, const struct stat &st, uid_t saver, int disks)
{
	if (another(st.st_uid, saver))
		return OTHERS_FOLDER;
	if (const char *why = served_by_another(folder, st, saver, disks))
		return why;
	// In a sticky folder only a file's owner and the folder's may remove or rename it.
	return st.st_mode & S_ISVTX ? nullptr : others_write(folder, st, saver);
}

} // namespace

const char *untrusted(int folder, const struct stat &st)
{
	return untrusted_within(folder, st, ::geteuid(), 0);
}

} // namespace detail
} // namespace safe_save
