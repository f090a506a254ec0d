// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace safe_save {
namespace detail {

const char LINK_LOOP[] = "the links of the path form a loop (or a chain of more than 40)";

namespace {

// As many links as the system itself follows before ELOOP.
constexpr int MAX_LINKS = 40;
constexpr long PROC_MAGIC = 0x9fa0;

const char PLANTED[] = "a link on the path is another user's, in a sticky folder others may write: it is not "
					   "followed";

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

bool on_proc(int folder)
{
	struct statfs fs;
	return ::fstatfs(folder, &fs) == 0 && long(fs.f_type) == PROC_MAGIC;
}

int ends_at(bool existed, const struct stat &found, const struct stat &st)
{
	return existed && same(st, uint64_t(found.st_dev), uint64_t(found.st_ino)) ? 0 : EAGAIN;
}

// A regular file that a link of /proc reaches and no path leads to: deleted, or in a folder this
// user may not search (a descriptor handed over). Only the kernel can open it.
bool only_through_kernel(const char *text, const struct stat &target)
{
	if (!S_ISREG(target.st_mode))
		return false;
	if (target.st_nlink == 0)
		return true;
	const int fd = ::open(text, O_PATH | O_CLOEXEC);
	if (fd < 0)
		return true;
	struct stat st;
	const bool reached = ::fstat(fd, &st) == 0 && same(st, uint64_t(target.st_dev), uint64_t(target.st_ino));
	::close(fd);
	return !reached;
}

// On a file system that ignores case, `name` may find a file stored as "Scene.KVX": the save
// replaces that entry under the stored name, so the name keeps its case. Looked for only where a
// name of the other case finds a file too; taken where the folder lists no entry of the very name
// but one of another case, that is the same file by what it holds (FUSE drivers give each name an
// identity of its own). `file` becomes what the stored name stands for.
void take_stored_case(int folder, char *name, struct stat &file)
{
	char flipped[PATH_MAX];
	bool letters = false;
	size_t length = 0;
	for (; name[length]; ++length) {
		const char c = name[length];
		const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
		letters = letters || lower || upper;
		flipped[length] = lower ? char(c - 'a' + 'A') : upper ? char(c - 'A' + 'a') : c;
	}
	flipped[length] = 0;
	struct stat other;
	if (!letters || ::fstatat(folder, flipped, &other, AT_SYMLINK_NOFOLLOW) != 0)
		return;
	const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return;
	alignas(8) char entries[8192];
	char stored[PATH_MAX];
	bool exact = false;
	int others = 0;
	for (ssize_t n; !exact && (n = ::getdents64(dir, entries, sizeof(entries))) > 0;) {
		for (ssize_t at = 0; !exact && at < n;) {
			const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
			at += entry->d_reclen;
			if (::strcasecmp(entry->d_name, name) != 0)
				continue;
			exact = std::strcmp(entry->d_name, name) == 0;
			if (!exact && ++others == 1)
				std::memcpy(stored, entry->d_name, length + 1);
		}
	}
	::close(dir);
	if (exact || others != 1 || ::fstatat(folder, stored, &other, AT_SYMLINK_NOFOLLOW) != 0 ||
		other.st_mode != file.st_mode || other.st_size != file.st_size ||
		other.st_mtim.tv_sec != file.st_mtim.tv_sec || other.st_mtim.tv_nsec != file.st_mtim.tv_nsec)
		return;
	std::memcpy(name, stored, length + 1);
	file = other;
}

// What follows the text being walked: nothing, only slashes (the path asks for a folder), or more
// names.
enum class After
{
	NOTHING,
	SLASHES,
	NAMES,
};

After after_rest(const char *rest, After outer)
{
	size_t i = 0;
	while (rest[i] == '/')
		++i;
	if (rest[i])
		return After::NAMES;
	if (i > 0 && outer == After::NOTHING)
		return After::SLASHES;
	return outer;
}

// A text being walked: the path itself (no link), or a link's text (the link held, so its text is
// read again when a link inside it was walked first); where its walk goes on, and what follows it.
struct Frame
{
	int link = -1;
	size_t at = 0;
	After after = After::NOTHING;
};

struct Frames
{
	~Frames()
	{
		for (Frame &f : frame)
			close_quietly(f.link);
	}
	Frame frame[MAX_LINKS + 1];
	int depth = 0;
};

// Where a walk is: the folder it holds, the last name, why it refused, whether the kernel follows
// the last name (a link of /proc).
struct Walker
{
	int &folder;
	char *name;
	const char *&why;
	bool &through_kernel;
};

// Makes `next` the walk's folder; -1 gives errno.
int move_to(Walker &w, int next)
{
	if (next < 0)
		return errno;
	::close(w.folder);
	w.folder = next;
	return 0;
}

// Walks `path` to the folder that holds its last name (`w.name`, which need not exist yet), or to the
// folder itself where the path ends in one (a slash, "." or ".."; `w.name` is then empty).
int walk_path(const char *path, bool existed, const struct stat &found, Walker &w, struct stat &st)
{
	w.name[0] = 0;
	w.folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (w.folder < 0)
		return errno;
	// One text at a time: the path, or the text of the link being walked. A link's text takes the
	// place of its name; what followed the name is walked after it, as the kernel does, so nothing
	// bounds the whole expansion.
	Frames frames;
	char text[PATH_MAX];
	char name[PATH_MAX];
	const char *rest = path;
	size_t at = 0;
	After outer = After::NOTHING;
	for (int hops = 0;;) {
		while (rest[at] == '/')
			++at;
		if (!rest[at]) {
			// A path that ends in a folder (or in '/') names no file; it is the folder looked for.
			if (outer != After::NAMES)
				return 0;
			Frame &done = frames.frame[frames.depth--];
			close_quietly(done.link);
			const Frame &back = frames.frame[frames.depth];
			if (back.link >= 0) {
				const ssize_t n = ::readlinkat(back.link, "", text, sizeof(text));
				if (n < 0 || size_t(n) >= sizeof(text))
					return n < 0 ? errno : ENAMETOOLONG;
				text[n] = 0;
			}
			rest = back.link >= 0 ? text : path;
			at = back.at;
			outer = back.after;
			continue;
		}
		const size_t size = std::strcspn(rest + at, "/");
		const size_t next = at + size;
		const After here = after_rest(rest + next, outer);
		const bool last = here != After::NAMES, trailing = here == After::SLASHES;
		std::memcpy(name, rest + at, size);
		name[size] = 0;
		if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
			if (const int e = move_to(w, ::openat(w.folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC)))
				return e;
			at = next;
			continue;
		}
		struct stat found_here;
		if (::fstatat(w.folder, name, &found_here, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno != ENOENT || !last || trailing)
				return errno;
			// Missing (also what a dangling link names): the save creates it in this folder.
			std::memcpy(w.name, name, size + 1);
			return existed ? EAGAIN : 0;
		}
		if (!S_ISLNK(found_here.st_mode)) {
			if (last && !trailing) {
				std::memcpy(w.name, name, size + 1);
				st = found_here;
				const int e = ends_at(existed, found, st);
				if (e == 0 && S_ISREG(st.st_mode))
					take_stored_case(w.folder, w.name, st);
				return e;
			}
			if (!S_ISDIR(found_here.st_mode))
				return ENOTDIR;
			// Opened without following: a link swapped in since it was looked at is looked at again.
			const int e = move_to(w, ::openat(w.folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			if (e)
				return e == ELOOP || e == ENOTDIR ? EAGAIN : e;
			at = next;
			continue;
		}
		if (++hops > MAX_LINKS) {
			w.why = LINK_LOOP;
			return ELOOP;
		}
		// The link is held, so the one checked is the one whose text is read.
		int link = ::openat(w.folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
		if (link < 0)
			return errno;
		struct stat held;
		int e = ::fstat(link, &held) != 0 ? errno : !S_ISLNK(held.st_mode) ? EAGAIN : 0;
		if (e == 0 && (e = may_follow(w.folder, held)) != 0)
			w.why = PLANTED;
		char linked[PATH_MAX];
		const ssize_t n = e ? 0 : ::readlinkat(link, "", linked, sizeof(linked));
		if (e == 0 && (n < 0 || size_t(n) >= sizeof(linked)))
			e = n < 0 ? errno : ENAMETOOLONG;
		if (e) {
			::close(link);
			return e;
		}
		linked[n] = 0;
		// A link of /proc naming no path (pipe:[…], socket:[…], a process's folder), or a file no
		// path leads to: the kernel follows it.
		struct stat target;
		if (on_proc(w.folder) && ::fstatat(w.folder, name, &target, 0) == 0 &&
			(linked[0] != '/' || (last && only_through_kernel(linked, target)))) {
			::close(link);
			if (S_ISDIR(target.st_mode)) {
				if (const int d = move_to(w, ::openat(w.folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC)))
					return d;
				at = next;
				continue;
			}
			if (!last || trailing)
				return ENOTDIR;
			std::memcpy(w.name, name, size + 1);
			w.through_kernel = true;
			st = target;
			return ends_at(existed, found, st);
		}
		// What follows the link's name is walked after its text; where nothing does, this text is
		// done and the link's takes its frame.
		if (here == After::NAMES) {
			frames.frame[frames.depth].at = next;
			++frames.depth;
		}
		Frame &top = frames.frame[frames.depth];
		close_quietly(top.link);
		top.link = link;
		top.after = here;
		std::memcpy(text, linked, size_t(n) + 1);
		rest = text;
		at = 0;
		outer = here;
		if (text[0] == '/')
			if (const int r = move_to(w, ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)))
				return r;
	}
}

} // namespace

int walk(const char *path, bool existed, const struct stat &found, Save &save, struct stat &st)
{
	Walker w{save._folder, save._name, save._why, save._through_kernel};
	const int e = walk_path(path, existed, found, w, st);
	// A path that ends in a folder names no file.
	return e == 0 && !save._name[0] ? EISDIR : e;
}

int walk_to_folder(const char *path, const char *&why)
{
	int folder = -1;
	char name[PATH_MAX];
	bool through_kernel = false;
	Walker w{folder, name, why, through_kernel};
	const struct stat none = {};
	struct stat st;
	// Walked as a path ending in a slash: it ends in the folder it names, its last link followed.
	char as_folder[PATH_MAX];
	const size_t length = std::strlen(path);
	int e = length + 2 > sizeof(as_folder) ? ENAMETOOLONG : EAGAIN;
	if (e == EAGAIN) {
		std::memcpy(as_folder, path, length);
		std::memcpy(as_folder + length, "/", 2);
	}
	// A name that changes while it is being looked at is looked at again, a few times.
	for (int attempt = 0; attempt < 8 && e == EAGAIN; ++attempt) {
		close_quietly(folder);
		e = walk_path(as_folder, false, none, w, st);
	}
	if (e) {
		close_quietly(folder);
		errno = e;
		return -1;
	}
	return folder;
}

} // namespace detail
} // namespace safe_save
