// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

// Deeper than any path a folder can be reached by.
constexpr int MAX_DEPTH = PATH_MAX / 2;

const char UNREACHABLE_ABOVE[] = "a folder above it cannot be looked at";

// The kernel's path of `folder`, without a trailing slash.
void folder_path(int folder, char *out, size_t size)
{
	full_path(folder, "", out, size);
	const size_t n = std::strlen(out);
	if (n > 1 && out[n - 1] == '/')
		out[n - 1] = 0;
}

// Why `folder`, or a folder on its way up to the root, may not hold the only copy of a file's old
// content (see untrusted); null where none stops it. Who may remove or rename a folder above may
// put a file of their own where the copy is named, so each is held to the same rule. Words naming
// the folder above that stops it go to `words`.
const char *untrusted_path(int folder, char *words, size_t size)
{
	struct stat st;
	if (::fstat(folder, &st) != 0)
		return UNREACHABLE_ABOVE;
	if (const char *why = untrusted(folder, st))
		return why;
	int at = -1;
	const char *why = nullptr;
	for (int depth = 0; !why; ++depth) {
		const int up = ::openat(at >= 0 ? at : folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
		struct stat above;
		if (up < 0 || ::fstat(up, &above) != 0 || depth == MAX_DEPTH) {
			if (up >= 0)
				::close(up);
			why = UNREACHABLE_ABOVE;
			break;
		}
		// The root is its own parent.
		if (same(above, uint64_t(st.st_dev), uint64_t(st.st_ino))) {
			::close(up);
			break;
		}
		close_quietly(at);
		at = up;
		st = above;
		if (const char *stop = untrusted(at, st)) {
			char path[PATH_MAX];
			folder_path(at, path, sizeof(path));
			std::snprintf(words, size, "on its path, %s: %s", path, stop);
			why = words;
		}
	}
	close_quietly(at);
	return why;
}

} // namespace

bool open_temporary_folder(int index, const TemporaryFolder *before, TemporaryFolder &place)
{
	place = TemporaryFolder();
	const char *path = "/tmp";
	place.label = "/tmp";
	if (index == 0) {
		path = ::getenv("TMPDIR");
		place.label = "$TMPDIR";
		if (!path || !*path)
			return false;
	}
	int folder = walk_to_folder(path, place.why);
	struct stat st;
	if (folder < 0 || ::fstat(folder, &st) != 0) {
		place.error = errno;
		close_quietly(folder);
		return true;
	}
	place.device = uint64_t(st.st_dev);
	place.inode = uint64_t(st.st_ino);
	if (before && before->device == place.device && before->inode == place.inode) {
		// The same folder again ($TMPDIR is /tmp): tried once.
		::close(folder);
		return false;
	}
	place.why = untrusted_path(folder, place.words, sizeof(place.words));
	if (place.why) {
		place.error = EACCES;
		::close(folder);
		return true;
	}
	place.folder = folder;
	return true;
}

void record(Tried &tried, const char *place, const char *label, int error, const char *reason)
{
	tried.place = place;
	tried.label = label;
	tried.error = error;
	tried.why[0] = 0;
	if (reason)
		std::snprintf(tried.why, sizeof(tried.why), "%s", reason);
}

int open_elsewhere(const Calls &calls, int from, uint64_t full, int &place, Tried *tried, int &count)
{
	TemporaryFolder places[TEMPORARY_FOLDERS];
	int fd = -1;
	count = 0;
	for (int i = from; i < TEMPORARY_FOLDERS && fd < 0; ++i) {
		TemporaryFolder &at = places[i];
		if (!open_temporary_folder(i, i > from ? &places[i - 1] : nullptr, at))
			continue;
		struct stat st;
		if (at.folder >= 0 && ::fstat(at.folder, &st) == 0 && uint64_t(st.st_dev) != full) {
			fd = calls.open_unnamed(at.folder, O_RDWR | O_CLOEXEC, 0600);
			place = i;
			if (fd < 0)
				at.error = errno;
		} else if (at.folder >= 0)
			at.error = ENOSPC;
		if (fd < 0)
			record(tried[count++], "in ", at.label, at.error, at.why);
		close_quietly(at.folder);
	}
	if (fd < 0) {
		fd = ::memfd_create("safe_save", MFD_CLOEXEC);
		place = TEMPORARY_FOLDERS;
	}
	return fd;
}

void tell_not_kept(Save &save, const Tried *tried, int count, int64_t size, int64_t room)
{
	char *out = save._words;
	const size_t size_of_words = sizeof(save._words);
	size_t used = 0;
	const auto add = [&](int n) { used = n < 0 ? size_of_words : std::min(size_of_words, used + size_t(n)); };
	add(std::snprintf(out, size_of_words, "%s", NO_COPY));
	for (int i = 0; i < count && used < size_of_words; ++i) {
		const Tried &t = tried[i];
		add(std::snprintf(out + used, size_of_words - used, "%s%s%s (%s)", i == 0 ? ", neither " : " nor ",
			t.place, t.label, t.why[0] ? t.why : std::strerror(t.error)));
	}
	char copy[32], given[32];
	size_words(size, copy, sizeof(copy));
	size_words(room, given, sizeof(given));
	if (used < size_of_words)
		add(std::snprintf(out + used, size_of_words - used,
			"%s in memory (it is more than the %s this process may keep there); ", count ? " nor" : "",
			given));
	// What to do: the folder to fix, and how.
	const char *tmpdir = ::getenv("TMPDIR");
	if (used < size_of_words && tmpdir && *tmpdir)
		std::snprintf(out + used, size_of_words - used,
			"make $TMPDIR (%s) a folder of your own that no other user may write (chmod 0700 %s) with room "
			"for %s, or point $TMPDIR at one",
			tmpdir, tmpdir, copy);
	else if (used < size_of_words)
		std::snprintf(out + used, size_of_words - used,
			"set $TMPDIR to a folder of your own that no other user may write (0700) with room for %s", copy);
	save._why = save._words;
	save._why_alone = true;
}

const char NO_COPY[] = "no copy of the old content could be kept";

} // namespace detail
} // namespace safe_save
