// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

// Where the random half of a kept copy's tag starts, counted back from the end of its name
// ("<random 8>.partial").
constexpr size_t RANDOM_FROM_END = 8 + 8;
constexpr size_t MARK = 8;

bool hex(const char *text, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
			return false;
	return true;
}

// Whole copies found, in the order they are named: copies of the old content before copies of
// later content, each oldest first. The first HELD_MOST of that order are held, whatever order the
// folders list them in.
struct Found
{
	int fd;
	bool later;
	int64_t when;
	char path[PATH_MAX];
};
struct Finding
{
	Found found[Save::HELD_MOST];
	int count = 0;
	// Every untold whole copy looked at, held or not.
	int seen = 0;
};

bool named_before(bool later, int64_t when, const Found &other)
{
	return later != other.later ? !later : when < other.when;
}

// Puts the copy `fd` (`name` in `folder`, kept at `when`) in its place in `finding`; where that
// leaves one more than may be held, the last goes (a later save names it).
void add_found(Finding &finding, int fd, bool later, int64_t when, int folder, const char *name)
{
	++finding.seen;
	if (finding.count == Save::HELD_MOST) {
		Found &last = finding.found[finding.count - 1];
		if (!named_before(later, when, last)) {
			::close(fd);
			return;
		}
		::close(last.fd);
		--finding.count;
	}
	int at = finding.count++;
	for (; at > 0 && named_before(later, when, finding.found[at - 1]); --at)
		finding.found[at] = finding.found[at - 1];
	Found &f = finding.found[at];
	f.fd = fd;
	f.later = later;
	f.when = when;
	full_path(folder, name, f.path, sizeof(f.path));
}

// `name` in `folder`: a file of this user's whose mark says an earlier save of this file made it
// and no save holds (its lock is free). A whole copy is added to `finding`; a scratch, or a copy
// never made whole, is removed (where that fails, it is named in `_left`).
void take_if_left(Save &save, int folder, const char *name, Finding &finding)
{
	struct stat st, held;
	if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		st.st_uid != ::geteuid())
		return;
	int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return;
	Mark mark;
	if (::fstat(fd, &held) != 0 || !same(held, uint64_t(st.st_dev), uint64_t(st.st_ino)) ||
		!S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
		!read_mark(fd, name, save._device, save._inode, mark) || mark.made == Made::TOLD_COPY ||
		::flock(fd, LOCK_EX | LOCK_NB) != 0) {
		::close(fd);
		return;
	}
	if (mark.made == Made::WHOLE_COPY || mark.made == Made::LATER_COPY) {
		// A save makes its copies 0600: the mark on one another user may write (by mode, or an
		// access list its group bits let write) may be that user's, so it is neither named nor
		// made read-only. (Removing what is marked otherwise loses nothing that user could not.)
		if (held.st_mode & (S_IWGRP | S_IWOTH))
			::close(fd);
		else
			add_found(finding, fd, mark.made == Made::LATER_COPY, mark.when, folder, name);
		return;
	}
	::close(fd);
	if (remove_named(calls_of(save), folder, name, uint64_t(held.st_dev), uint64_t(held.st_ino)) != 0) {
		char path[PATH_MAX];
		full_path(folder, name, path, sizeof(path));
		add_path(save._left, path);
	}
}

// Looks through `folder` for copies this file's earlier saves kept: named as the save names them,
// with this file's mark.
void look_in(Save &save, int folder, Finding &finding)
{
	char mark[MARK + 1], tag[17], pattern[PATH_MAX];
	identity_mark(save._device, save._inode, mark);
	std::snprintf(tag, sizeof(tag), "%s00000000", mark);
	if (scratch_name(save._name, tag, name_max(folder), pattern, sizeof(pattern)) != 0)
		return;
	const size_t length = std::strlen(pattern), random = length - RANDOM_FROM_END;
	const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return;
	alignas(8) char entries[8192];
	for (ssize_t n; (n = ::getdents64(dir, entries, sizeof(entries))) > 0;) {
		for (ssize_t at = 0; at < n;) {
			const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
			at += entry->d_reclen;
			const char *name = entry->d_name;
			if (std::strlen(name) == length && std::memcmp(name, pattern, random) == 0 &&
				hex(name + random, 8) && std::strcmp(name + random + 8, pattern + random + 8) == 0)
				take_if_left(save, folder, name, finding);
		}
	}
	::close(dir);
}

} // namespace

void identity_mark(uint64_t device, uint64_t inode, char (&mark)[MARK + 1])
{
	uint64_t bits = device * 0x9e3779b97f4a7c15ull ^ inode;
	bits = (bits ^ (bits >> 31)) * 0xbf58476d1ce4e5b9ull;
	std::snprintf(mark, sizeof(mark), "%08x", unsigned(bits >> 32));
}

int find_left_copies(Save &save)
{
	Finding finding;
	if (!save._through_kernel)
		look_in(save, save._folder, finding);
	TemporaryFolder places[TEMPORARY_FOLDERS];
	for (int i = 0; i < TEMPORARY_FOLDERS; ++i) {
		if (open_temporary_folder(i, i ? &places[i - 1] : nullptr, places[i]) && places[i].folder >= 0)
			look_in(save, places[i].folder, finding);
		close_quietly(places[i].folder);
	}
	for (int i = 0; i < finding.count; ++i) {
		const Found &f = finding.found[i];
		const size_t before = std::strlen(save._found);
		add_path(save._found, f.path);
		// One there is no room to name is left for a later save.
		if (std::strlen(save._found) == before) {
			::close(f.fd);
			continue;
		}
		// Only a copy of the old content is named as that.
		if (before == 0 && !f.later)
			save._found_first = std::strlen(save._found);
		hold_until_told(save, f.fd);
	}
	return finding.seen;
}

void hold_until_told(Save &save, int fd)
{
	if (save._held_count == Save::HELD_MOST) {
		mark_told(fd);
		::close(fd);
		return;
	}
	save._held[save._held_count++] = fd;
}

void let_held_go(Save &save)
{
	for (int i = 0; i < save._held_count; ++i)
		close_quietly(save._held[i]);
	save._held_count = 0;
}

} // namespace detail

using namespace detail;

const char *found(Save &save)
{
	char *out = save._found_words;
	const size_t size = sizeof(save._found_words);
	out[0] = 0;
	if (!save._found[0])
		return out;
	if (!save._found_first) {
		std::snprintf(out, size,
			"earlier stopped saves of this file left what it held then, which may be cut, in %s",
			save._found);
		return out;
	}
	const int n =
		std::snprintf(out, size, "an earlier save of this file that was stopped left its old content in %.*s",
			int(save._found_first), save._found);
	if (n > 0 && size_t(n) < size && save._found[save._found_first])
		std::snprintf(out + n, size - size_t(n),
			"; later stopped saves left what the file held then, which may be cut, in %s",
			save._found + save._found_first + 2);
	return out;
}

void told(Save &save)
{
	for (int i = 0; i < save._held_count; ++i) {
		mark_told(save._held[i]);
		close_quietly(save._held[i]);
	}
	save._held_count = 0;
}

} // namespace safe_save
