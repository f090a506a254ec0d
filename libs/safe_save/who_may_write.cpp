// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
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
const char OPEN_TO_GROUP[] = "its group holds another user, who may write it, and it is not sticky";
const char OPEN_BY_LIST[] = "its access list lets another user write it, and it is not sticky";
const char GROUP_UNKNOWN[] =
	"its group may write it, who is in that group cannot be told, and it is not sticky";
const char SERVED_BY_OTHER[] = "its file system is served by another user's program";
const char SERVER_UNKNOWN[] = "whose program serves its file system cannot be told";

constexpr uint32_t FUSE_MAGIC = 0x65735546;

// An access list as the kernel gives it: a version word, then entries of a tag, permission bits and
// an id, each little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_GROUP = 0x08, ACL_MASK = 0x10;
constexpr uint16_t ACL_WRITE = 0x02;
constexpr size_t ACL_ENTRY = 8;

// The user database is read by name and by walking it; the walk's place is the process's, so one
// save walks it at a time.
pthread_mutex_t g_walk = PTHREAD_MUTEX_INITIALIZER;

// Whether `uid` is another user than the saver: root may write anything anyway, so it is none.
bool another(uid_t uid, uid_t saver) { return uid != saver && uid != 0; }

// Whether a member listed by name is another user; a name the database does not know is.
bool another_by_name(const char *name, uid_t saver)
{
	struct passwd entry, *found = nullptr;
	char text[4096];
	return ::getpwnam_r(name, &entry, text, sizeof(text), &found) != 0 || !found ||
		another(found->pw_uid, saver);
}

// Whether some user's own group (the one the user database gives) is `gid`, for a user other than
// the saver. 1 yes, 0 no, -1 cannot be told.
int own_group_of_another(gid_t gid, uid_t saver)
{
	pthread_mutex_lock(&g_walk);
	::setpwent();
	struct passwd entry, *found = nullptr;
	char text[4096];
	int answer = 0, e;
	while (answer == 0 && (e = ::getpwent_r(&entry, text, sizeof(text), &found)) == 0 && found)
		answer = found->pw_gid == gid && another(found->pw_uid, saver) ? 1 : 0;
	// An entry too long for the buffer ends the walk before its end: its members are unknown.
	if (answer == 0 && e == ERANGE)
		answer = -1;
	::endpwent();
	pthread_mutex_unlock(&g_walk);
	return answer;
}

// Whether group `gid` holds a user other than the saver: listed in it, or having it as their own
// group. A private group holds the saver alone. 1 yes, 0 no, -1 cannot be told.
int group_holds_another(gid_t gid, uid_t saver)
{
	struct group entry, *found = nullptr;
	char text[16384];
	if (::getgrgid_r(gid, &entry, text, sizeof(text), &found) != 0 || !found)
		return -1;
	for (char **member = found->gr_mem; *member; ++member)
		if (another_by_name(*member, saver))
			return 1;
	return own_group_of_another(gid, saver);
}

const char *group_writes(gid_t gid, uid_t saver, const char *holds)
{
	const int answer = group_holds_another(gid, saver);
	return answer > 0 ? holds : answer < 0 ? GROUP_UNKNOWN : nullptr;
}

uint32_t little_endian(const unsigned char *at, size_t bytes)
{
	uint32_t v = 0;
	for (size_t i = bytes; i > 0; --i)
		v = (v << 8) | at[i - 1];
	return v;
}

// Who other than the saver may write the folder through its access list: a named user, a named
// group, or the owning group, each as far as the mask lets it. `list` holds `size` bytes.
const char *list_writes(const unsigned char *list, size_t size, gid_t owning, uid_t saver)
{
	if (size < 4 || little_endian(list, 4) != ACL_VERSION || (size - 4) % ACL_ENTRY != 0)
		return GROUP_UNKNOWN;
	uint16_t mask = 0xffff;
	for (size_t at = 4; at < size; at += ACL_ENTRY)
		if (little_endian(list + at, 2) == ACL_MASK)
			mask = uint16_t(little_endian(list + at + 2, 2));
	for (size_t at = 4; at < size; at += ACL_ENTRY) {
		const uint32_t tag = little_endian(list + at, 2), id = little_endian(list + at + 4, 4);
		if (!(little_endian(list + at + 2, 2) & mask & ACL_WRITE))
			continue;
		const char *why = nullptr;
		if (tag == ACL_USER && another(uid_t(id), saver))
			why = OPEN_BY_LIST;
		else if (tag == ACL_GROUP)
			why = group_writes(gid_t(id), saver, OPEN_BY_LIST);
		else if (tag == ACL_GROUP_OBJ)
			why = group_writes(owning, saver, OPEN_TO_GROUP);
		if (why)
			return why;
	}
	return nullptr;
}

// Whether a user other than the saver may write the folder by its mode, its group or its access
// list. With an access list the group's bits of the mode are its mask: where they do not let the
// group write, no entry of the list lets anyone.
const char *others_write(int folder, const struct stat &st, uid_t saver)
{
	if (st.st_mode & S_IWOTH)
		return OPEN_TO_ALL;
	if (!(st.st_mode & S_IWGRP))
		return nullptr;
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", folder);
	alignas(4) unsigned char list[4 + 512 * ACL_ENTRY];
	const ssize_t n = ::getxattr(proc, "system.posix_acl_access", list, sizeof(list));
	if (n >= 0)
		return list_writes(list, size_t(n), st.st_gid, saver);
	if (errno == ENODATA || errno == ENOTSUP)
		return group_writes(st.st_gid, saver, OPEN_TO_GROUP);
	return GROUP_UNKNOWN;
}

// The user_id= option of a line of /proc/self/mountinfo whose device is `wanted` (" major:minor "),
// which names the user who started the program that serves a FUSE file system; -1 for any other
// line. The device is the third field, before the " - " that starts the file system's own options.
int64_t mounter_in(const char *line, const char *wanted)
{
	const char *device = std::strstr(line, wanted), *own = std::strstr(line, " - ");
	const char *option = own ? std::strstr(own, "user_id=") : nullptr;
	if (!device || !own || device > own || !option || (option[-1] != ',' && option[-1] != ' '))
		return -1;
	return std::strtoll(option + 8, nullptr, 10);
}

// The user who started the program serving the FUSE file system of `device`; -1 where the kernel
// does not say.
int64_t fuse_mounter(dev_t device)
{
	const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char wanted[32];
	std::snprintf(wanted, sizeof(wanted), " %u:%u ", major(device), minor(device));
	char text[8192];
	size_t held = 0;
	bool skipping = false;
	int64_t user = -1;
	while (user < 0) {
		const ssize_t n = ::read(fd, text + held, sizeof(text) - 1 - held);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		held += size_t(n);
		text[held] = 0;
		char *line = text;
		for (char *end; user < 0 && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
			*end = 0;
			if (!skipping)
				user = mounter_in(line, wanted);
			skipping = false;
		}
		held -= size_t(line - text);
		std::memmove(text, line, held);
		// A line longer than the buffer is no mount of a folder a save may use: the rest of it is
		// passed over.
		if (held == sizeof(text) - 1) {
			held = 0;
			skipping = true;
		}
	}
	::close(fd);
	return user;
}

// Whether another user's program serves the folder's file system (FUSE), whatever owner it reports.
const char *served_by_another(int folder, const struct stat &st, uid_t saver)
{
	struct statfs fs;
	if (::fstatfs(folder, &fs) != 0 || uint32_t(fs.f_type) != FUSE_MAGIC)
		return nullptr;
	const int64_t mounter = fuse_mounter(st.st_dev);
	if (mounter < 0)
		return SERVER_UNKNOWN;
	return another(uid_t(mounter), saver) ? SERVED_BY_OTHER : nullptr;
}

} // namespace

const char *untrusted(int folder, const struct stat &st)
{
	const uid_t saver = ::geteuid();
	if (another(st.st_uid, saver))
		return OTHERS_FOLDER;
	if (const char *why = served_by_another(folder, st, saver))
		return why;
	// In a sticky folder only a file's owner and the folder's may remove or rename it.
	return st.st_mode & S_ISVTX ? nullptr : others_write(folder, st, saver);
}

} // namespace detail
} // namespace safe_save
