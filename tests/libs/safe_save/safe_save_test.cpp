// 64-bit inode numbers and sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "safe_save/safe_save.h"

#include "test_support/files.h"
#include "test_support/in_child.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using safe_save::Way;

using test_support::in_child;
using test_support::NOBODY;

struct NameCase
{
	const char *name;
	size_t name_max;
	const char *expected;
};

// The scratch name stays within the folder's name limit by shortening the file's own name, by whole
// UTF-8 characters.
TEST(SafeSaveScratchName, KeepsWithinTheNameLimitByWholeCharacters)
{
	const NameCase cases[] = {
		{"scene.kvx", 255, "scene.kvx.t1.partial"},
		{"scene.kvx", 16, "scene.t1.partial"},
		{"scene.kvx", 11, ".t1.partial"},
		// "a", then a two-byte and a three-byte character: a cut inside one drops it whole.
		{"a\xc3\xa9\xe2\x82\xac", 13, "a.t1.partial"},
		{"a\xc3\xa9\xe2\x82\xac", 14, "a\xc3\xa9.t1.partial"},
		{"a\xc3\xa9\xe2\x82\xac", 16, "a\xc3\xa9.t1.partial"},
		{"a\xc3\xa9\xe2\x82\xac", 17, "a\xc3\xa9\xe2\x82\xac.t1.partial"},
	};
	for (const NameCase &c : cases) {
		char out[64];
		ASSERT_EQ(safe_save::scratch_name(c.name, "t1", c.name_max, out, sizeof(out)), 0) << c.name;
		EXPECT_STREQ(out, c.expected) << c.name_max;
	}
	std::string wide;
	while (wide.size() < 254)
		wide += "\xc3\xa9";
	char out[NAME_MAX + 1];
	ASSERT_EQ(safe_save::scratch_name(wide.c_str(), "0123456789abcdef", 255, out, sizeof(out)), 0);
	EXPECT_LE(std::strlen(out), 255u);
	// Whole characters: an even number of bytes before the suffix.
	EXPECT_EQ((std::strlen(out) - std::strlen(".0123456789abcdef.partial")) % 2, 0u);
	char small[8];
	EXPECT_EQ(safe_save::scratch_name("scene.kvx", "t1", 255, small, sizeof(small)), ENAMETOOLONG);
}

// Restores the library's calls when a test changed them.
struct CallsGuard
{
	~CallsGuard() { safe_save::calls() = safe_save::system_calls(); }
};

// Writes `text` the way a line does: plan, open, write, commit.
int save_text(const std::string &path, const std::string &text)
{
	safe_save::Save save;
	int e = safe_save::plan(path.c_str(), save);
	if (e == 0)
		e = safe_save::open(save);
	if (e == 0)
		e = safe_save::write(save, text.data(), text.size());
	if (e == 0)
		e = safe_save::commit(save);
	return e;
}

struct stat lstat_of(const std::string &path)
{
	struct stat st = {};
	EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
	return st;
}

std::vector<std::string> sorted_entries(const std::string &dir)
{
	std::vector<std::string> names = test_support::folder_entries(dir);
	std::sort(names.begin(), names.end());
	return names;
}

// A second process swapping two names for as long as it lives (at most a few million swaps).
struct Swapper
{
	Swapper(const std::string &a, const std::string &b)
	{
		std::fflush(nullptr);
		_pid = ::fork();
		if (_pid == 0) {
			for (int i = 0; i < 5000000; ++i)
				::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
			::_exit(0);
		}
	}
	~Swapper()
	{
		::kill(_pid, SIGKILL);
		::waitpid(_pid, nullptr, 0);
	}
	pid_t _pid;
};

class SafeSave : public ::testing::Test
{
protected:
	std::string path(const char *name) const { return _folder / name; }
	test_support::ScratchFolder _folder;
};

TEST_F(SafeSave, PlansByWhatThePathNames)
{
	test_support::write_text(path("file"), "x");
	test_support::write_text(path("linked"), "x");
	test_support::make_folder(path("sub"));
	ASSERT_EQ(::link(path("linked").c_str(), path("second").c_str()), 0);
	ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
	ASSERT_EQ(::symlink("link", path("loop_a").c_str()), 0);
	ASSERT_EQ(::symlink("loop_b", path("loop_a2").c_str()), 0);
	ASSERT_EQ(::symlink("loop_a2", path("loop_b").c_str()), 0);
	ASSERT_EQ(::symlink("sub/new", path("dangling").c_str()), 0);
	ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
	test_support::write_text(path("read_only"), "x");
	ASSERT_EQ(::chmod(path("read_only").c_str(), 0444), 0);
	struct Case
	{
		const char *name;
		int error;
		Way way;
		const char *folder;
		const char *target;
		bool existed;
	} cases[] = {
		{"file", 0, Way::BESIDE, "", "file", true},
		{"missing", 0, Way::BESIDE, "", "missing", false},
		{"link", 0, Way::BESIDE, "", "file", true},
		{"loop_a", 0, Way::BESIDE, "", "file", true},
		{"dangling", 0, Way::BESIDE, "sub", "new", false},
		{"loop_a2", ELOOP, Way::BESIDE, "", "", false},
		{"linked", 0, Way::COPY_IN, "", "linked", true},
		{"pipe", 0, Way::IN_PLACE, "", "pipe", true},
		{"read_only", EACCES, Way::BESIDE, "", "", false},
		{"sub", EISDIR, Way::BESIDE, "", "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		safe_save::Save save;
		EXPECT_EQ(safe_save::plan(path(c.name).c_str(), save), c.error);
		if (c.error) {
			EXPECT_EQ(save._folder, -1);
			continue;
		}
		EXPECT_EQ(save._way, c.way);
		EXPECT_EQ(save._existed, c.existed);
		EXPECT_STREQ(save._name, c.target);
		struct stat held, named;
		ASSERT_EQ(::fstat(save._folder, &held), 0);
		ASSERT_EQ(::stat((_folder.path() + "/" + c.folder).c_str(), &named), 0);
		EXPECT_EQ(held.st_ino, named.st_ino);
	}
}

// A save given up, or one whose folder is gone, leaves nothing behind; a target made only to be
// held goes again.
TEST_F(SafeSave, AbandonedSavesLeaveNothing)
{
	test_support::write_text(path("old"), "previous");
	for (const char *name : {"old", "new"}) {
		SCOPED_TRACE(name);
		safe_save::Save save;
		ASSERT_EQ(safe_save::plan(path(name).c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save, true), 0);
		EXPECT_GE(save._target_fd, 0);
		ASSERT_EQ(safe_save::write(save, "cut", 3), 0);
		safe_save::abandon(save);
		EXPECT_EQ(save._target_fd, -1);
		EXPECT_EQ(save._fd, -1);
	}
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"old"});
	EXPECT_EQ(test_support::read_text(path("old")), "previous");
	EXPECT_EQ(save_text(path("gone/new"), "x"), ENOENT);
}

TEST_F(SafeSave, KeepsModeAndLinks)
{
	test_support::write_text(path("a"), "previous");
	ASSERT_EQ(::chmod(path("a").c_str(), 0751), 0);
	ASSERT_EQ(::link(path("a").c_str(), path("b").c_str()), 0);
	ASSERT_EQ(save_text(path("a"), "new content"), 0);
	EXPECT_EQ(test_support::read_text(path("b")), "new content");
	struct stat st;
	ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
	EXPECT_EQ(st.st_nlink, 2u);

	ASSERT_EQ(::unlink(path("b").c_str()), 0);
	ASSERT_EQ(save_text(path("a"), "third"), 0);
	ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
	EXPECT_EQ(test_support::read_text(path("a")), "third");
	EXPECT_EQ(test_support::folder_entries(_folder.path()), std::vector<std::string>{"a"});
}

// --- The cases a save must survive --------------------------------------------------------------

bool is_root() { return ::geteuid() == 0; }

// Lets another user reach the scratch folder (mkdtemp makes it private).
void open_to_others(const std::string &dir) { ASSERT_EQ(::chmod(dir.c_str(), 0755), 0); }

ssize_t fail_write(int, const void *, size_t)
{
	errno = EIO;
	return -1;
}
ssize_t fail_pwrite(int, const void *, size_t, int64_t)
{
	errno = EIO;
	return -1;
}
int fail_fsync(int)
{
	errno = EIO;
	return -1;
}
int fail_close(int fd)
{
	::close(fd);
	errno = EIO;
	return -1;
}
int fail_fallocate(int, int, int64_t, int64_t)
{
	errno = EOPNOTSUPP;
	return -1;
}
int no_unnamed(int, int, mode_t)
{
	errno = EOPNOTSUPP;
	return -1;
}

void planted_link_in_sticky_folder(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "planting a link as another user needs root; not run as " << ::geteuid();
	open_to_others(dir);
	const std::string shared = dir + "/shared", victim = dir + "/victim";
	test_support::make_folder(shared);
	ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
	test_support::write_text(victim, "root's own");
	ASSERT_EQ(in_child([&] { return ::symlink(victim.c_str(), (shared + "/out.kvx").c_str()) == 0 ? 0 : 1; },
				  NOBODY),
		0);
	EXPECT_EQ(save_text(shared + "/out.kvx", "planted"), EACCES);
	EXPECT_EQ(save_text(shared + "/missing/../out.kvx", "planted"), ENOENT);
	EXPECT_EQ(test_support::read_text(victim), "root's own");
	// A link of the saving user's own in the same folder is followed.
	ASSERT_EQ(::symlink(victim.c_str(), (shared + "/mine.kvx").c_str()), 0);
	EXPECT_EQ(save_text(shared + "/mine.kvx", "mine"), 0);
	EXPECT_EQ(test_support::read_text(victim), "mine");
	EXPECT_EQ(sorted_entries(shared), (std::vector<std::string>{"mine.kvx", "out.kvx"}));
}

// A pipe at the name swapped, again and again, for a link to a read-only file.
void pipe_swapped_for_a_link(const std::string &dir)
{
	const std::string victim = dir + "/victim";
	test_support::write_text(victim, "read-only text");
	ASSERT_EQ(::chmod(victim.c_str(), 0444), 0);
	ASSERT_EQ(::mkfifo((dir + "/out").c_str(), 0666), 0);
	ASSERT_EQ(::symlink(victim.c_str(), (dir + "/other").c_str()), 0);
	{
		Swapper swapper(dir + "/out", dir + "/other");
		for (int i = 0; i < 300; ++i)
			save_text(dir + "/out", "X");
	}
	const struct stat st = lstat_of(victim);
	EXPECT_EQ(st.st_mode & 07777, 0444u);
	EXPECT_EQ(test_support::read_text(victim), "read-only text");
	EXPECT_EQ(sorted_entries(dir), (std::vector<std::string>{"other", "out", "victim"}));
}

// A writable file at the name swapped, again and again, with a read-only one.
void file_swapped_for_a_read_only_one(const std::string &dir)
{
	test_support::write_text(dir + "/out", "mine");
	test_support::write_text(dir + "/ro", "read-only text");
	ASSERT_EQ(::chmod((dir + "/ro").c_str(), 0444), 0);
	const ino_t victim = lstat_of(dir + "/ro").st_ino;
	{
		Swapper swapper(dir + "/out", dir + "/ro");
		for (int i = 0; i < 300; ++i)
			save_text(dir + "/out", "new");
	}
	int found = 0;
	for (const char *name : {"/out", "/ro"}) {
		const struct stat st = lstat_of(dir + name);
		if (st.st_ino != victim)
			continue;
		++found;
		EXPECT_EQ(st.st_mode & 07777, 0444u);
		EXPECT_EQ(test_support::read_text(dir + name), "read-only text");
	}
	EXPECT_EQ(found, 1) << "the read-only file was replaced";
	// A swap between the save's own two renames can leave the writable file, or the new text, under
	// a scratch name; never anything else.
	for (const std::string &name : sorted_entries(dir)) {
		if (name == "out" || name == "ro")
			continue;
		const std::string text = test_support::read_text(dir + "/" + name);
		EXPECT_TRUE(text == "mine" || text == "new") << name << ": " << text;
	}
}

// The folder of the name swapped, again and again, for a link to another folder.
void folder_swapped_for_a_link(const std::string &dir)
{
	test_support::make_folder(dir + "/d");
	test_support::make_folder(dir + "/elsewhere");
	test_support::write_text(dir + "/d/out", "mine");
	test_support::write_text(dir + "/elsewhere/out", "read-only text");
	ASSERT_EQ(::chmod((dir + "/elsewhere/out").c_str(), 0444), 0);
	ASSERT_EQ(::symlink("elsewhere", (dir + "/e").c_str()), 0);
	const ino_t victim = lstat_of(dir + "/elsewhere/out").st_ino;
	{
		Swapper swapper(dir + "/d", dir + "/e");
		for (int i = 0; i < 300; ++i)
			save_text(dir + "/d/out", "new");
	}
	EXPECT_EQ(lstat_of(dir + "/elsewhere/out").st_ino, victim);
	EXPECT_EQ(test_support::read_text(dir + "/elsewhere/out"), "read-only text");
	EXPECT_EQ(sorted_entries(dir + "/elsewhere"), std::vector<std::string>{"out"});
}

// A file with two links on a small file system: the scratch holds its space, so the copy into the
// file would run out; the save must fail before it overwrites a byte.
void full_disk_on_the_copy_road(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a small tmpfs needs root; the full disk on the copy road is not tried";
	const std::string mount_point = dir + "/small";
	test_support::make_folder(mount_point);
	const int code = in_child([&] {
		if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
			return 77;
		const std::string a = mount_point + "/a", b = mount_point + "/b";
		const std::string old_text(300 * 1024, 'o'), new_text(600 * 1024, 'n');
		test_support::write_text(a, old_text);
		if (::link(a.c_str(), b.c_str()) != 0)
			return 10;
		if (save_text(a, new_text) != ENOSPC)
			return 11;
		if (test_support::read_text(a) != old_text || test_support::read_text(b) != old_text)
			return 12;
		if (sorted_entries(mount_point) != std::vector<std::string>{"a", "b"})
			return 13;
		return 0;
	});
	if (code == 77)
		GTEST_SKIP() << "no tmpfs could be mounted here";
	EXPECT_EQ(code, 0) << "10: no link, 11: not refused, 12: the file was changed, 13: files left";
}

// Two saves of one hard-linked file at once: each copy is whole, never interleaved. Both have
// their content ready and start their copies together.
void two_copy_saves_at_once(const std::string &dir)
{
	const std::string a = dir + "/a", b = dir + "/b";
	test_support::write_text(a, "old");
	ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
	const std::string first(4 << 20, 'A'), second(3 << 20, 'B');
	for (int round = 0; round < 10; ++round) {
		int ready[2], go[2];
		ASSERT_EQ(::pipe(ready), 0);
		ASSERT_EQ(::pipe(go), 0);
		std::fflush(nullptr);
		pid_t pids[2];
		for (int i = 0; i < 2; ++i) {
			pids[i] = ::fork();
			if (pids[i] != 0)
				continue;
			const std::string &text = i ? second : first;
			safe_save::Save save;
			char byte = 0;
			if (safe_save::plan((i ? b : a).c_str(), save) != 0 || safe_save::open(save) != 0 ||
				safe_save::write(save, text.data(), text.size()) != 0 || ::write(ready[1], "r", 1) != 1 ||
				::read(go[0], &byte, 1) != 1)
				::_exit(1);
			::_exit(safe_save::commit(save) == 0 ? 0 : 2);
		}
		char byte;
		for (int i = 0; i < 2; ++i)
			EXPECT_EQ(::read(ready[0], &byte, 1), 1);
		EXPECT_EQ(::write(go[1], "gg", 2), 2);
		for (pid_t pid : pids) {
			int status = 0;
			ASSERT_EQ(::waitpid(pid, &status, 0), pid);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		for (int fd : {ready[0], ready[1], go[0], go[1]})
			::close(fd);
		const std::string text = test_support::read_text(b);
		ASSERT_TRUE(text == first || text == second) << "round " << round << ": " << text.size() << " bytes";
	}
	EXPECT_EQ(lstat_of(a).st_nlink, 2u);
}

// Every call of the content that fails fails the save, on each road, and leaves the old file.
void failed_calls(const std::string &dir)
{
	CallsGuard guard;
	struct Failure
	{
		const char *what;
		void (*set)(safe_save::Calls &);
		int error;
	} failures[] = {
		{"write", [](safe_save::Calls &c) { c.write = fail_write; }, EIO},
		{"fsync", [](safe_save::Calls &c) { c.fsync = fail_fsync; }, EIO},
		{"close", [](safe_save::Calls &c) { c.close = fail_close; }, EIO},
		{"copy", [](safe_save::Calls &c) { c.pwrite = fail_pwrite; }, EIO},
		{"reserve", [](safe_save::Calls &c) { c.fallocate = fail_fallocate; }, EOPNOTSUPP},
	};
	for (const char *road : {"beside", "copy", "new"}) {
		for (const Failure &f : failures) {
			SCOPED_TRACE(std::string(road) + " " + f.what);
			const std::string sub = dir + "/" + road + "_" + f.what;
			test_support::make_folder(sub);
			const bool copy = std::strcmp(road, "copy") == 0, fresh = std::strcmp(road, "new") == 0;
			std::vector<std::string> names;
			if (!fresh) {
				test_support::write_text(sub + "/a", "old");
				names.push_back("a");
			}
			if (copy) {
				ASSERT_EQ(::link((sub + "/a").c_str(), (sub + "/b").c_str()), 0);
				names.push_back("b");
			}
			const bool reached =
				copy || (std::strcmp(f.what, "copy") != 0 && std::strcmp(f.what, "reserve") != 0);
			f.set(safe_save::calls());
			const int e = save_text(sub + "/a", std::string(5000, 'n'));
			safe_save::calls() = safe_save::system_calls();
			if (!reached) {
				EXPECT_EQ(e, 0);
				continue;
			}
			EXPECT_EQ(e, f.error);
			EXPECT_EQ(sorted_entries(sub), names);
			// On the copy road the content is in once the flush of the file fails; before, never.
			if (!fresh &&
				!(copy && (std::strcmp(f.what, "fsync") == 0 || std::strcmp(f.what, "close") == 0))) {
				EXPECT_EQ(test_support::read_text(sub + "/a"), "old");
			}
		}
	}
}

// The access list, extended attributes, owner and group of the old file stay with the name.
void who_may_read_is_kept(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "giving files to another user needs root; owner and group are not tried";
	open_to_others(dir);
	const std::string a = dir + "/a";
	test_support::write_text(a, "old");
	ASSERT_EQ(::chown(a.c_str(), NOBODY, NOBODY), 0);
	ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
	if (::setxattr(a.c_str(), "user.note", "kept", 4, 0) != 0)
		GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
	// user::rw- user:1234:r-- group::r-- mask::r-- other::---
	const uint32_t acl[] = {2, 0x00060001, 0xffffffff, 0x00040002, 1234, 0x00040004, 0xffffffff, 0x00040010,
		0xffffffff, 0x00000020, 0xffffffff};
	if (::setxattr(a.c_str(), "system.posix_acl_access", acl, sizeof(acl), 0) != 0)
		GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
	char before[256];
	const ssize_t before_size = ::getxattr(a.c_str(), "system.posix_acl_access", before, sizeof(before));
	ASSERT_GT(before_size, 0);
	const ino_t old_inode = lstat_of(a).st_ino;

	ASSERT_EQ(save_text(a, "new"), 0);
	const struct stat st = lstat_of(a);
	EXPECT_NE(st.st_ino, old_inode) << "written beside";
	EXPECT_EQ(st.st_uid, NOBODY);
	EXPECT_EQ(st.st_gid, NOBODY);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	char value[256];
	const ssize_t note = ::getxattr(a.c_str(), "user.note", value, sizeof(value));
	EXPECT_EQ(std::string(value, size_t(note > 0 ? note : 0)), "kept");
	const ssize_t after_size = ::getxattr(a.c_str(), "system.posix_acl_access", value, sizeof(value));
	EXPECT_EQ(std::string(value, size_t(after_size > 0 ? after_size : 0)),
		std::string(before, size_t(before_size)));
	EXPECT_EQ(test_support::read_text(a), "new");

	// A user who cannot give a new file the old one's group gets the content copied into the file.
	const std::string shared = dir + "/shared", b = shared + "/b";
	test_support::make_folder(shared);
	ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
	test_support::write_text(b, "old");
	ASSERT_EQ(::chown(b.c_str(), NOBODY, 0), 0);
	ASSERT_EQ(::chmod(b.c_str(), 0640), 0);
	const ino_t b_inode = lstat_of(b).st_ino;
	EXPECT_EQ(in_child([&] { return save_text(b, "theirs"); }, NOBODY), 0);
	const struct stat bs = lstat_of(b);
	EXPECT_EQ(bs.st_ino, b_inode) << "not copied into";
	EXPECT_EQ(bs.st_gid, 0u);
	EXPECT_EQ(bs.st_mode & 07777, 0640u);
	EXPECT_EQ(test_support::read_text(b), "theirs");
	EXPECT_EQ(sorted_entries(shared), std::vector<std::string>{"b"});
}

// New content never keeps a set-user-ID or set-group-ID bit, on either road.
void set_id_bits_dropped(const std::string &dir)
{
	const struct
	{
		mode_t before, after;
	} modes[] = {{04755, 0755}, {02775, 0775}, {06750, 0750}, {01777, 01777}};
	for (bool copy : {false, true}) {
		for (const auto &m : modes) {
			SCOPED_TRACE(std::to_string(m.before) + (copy ? " copied" : " beside"));
			const std::string a = dir + "/a";
			test_support::write_text(a, "old");
			ASSERT_EQ(::chmod(a.c_str(), m.before), 0);
			if (copy) {
				ASSERT_EQ(::link(a.c_str(), (dir + "/b").c_str()), 0);
			}
			ASSERT_EQ(save_text(a, "new"), 0);
			EXPECT_EQ(lstat_of(a).st_mode & 07777, m.after);
			EXPECT_EQ(test_support::read_text(a), "new");
			::unlink(a.c_str());
			::unlink((dir + "/b").c_str());
		}
	}
}

// The reader of a pipe leaves while the save writes: the save fails with EPIPE and the process
// lives, its SIGPIPE disposition, mask and pending signals as they were.
void reader_leaves_the_pipe(const std::string &dir)
{
	const std::string pipe = dir + "/pipe";
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
	struct sigaction before_action = {}, after_action = {};
	sigset_t before_mask, after_mask, pending;
	ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before_action), 0);
	ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before_mask), 0);
	const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	safe_save::Save save;
	ASSERT_EQ(safe_save::plan(pipe.c_str(), save), 0);
	ASSERT_EQ(safe_save::open(save), 0);
	ASSERT_EQ(::close(reader), 0);
	const std::string text(1 << 20, 'p');
	EXPECT_EQ(safe_save::write(save, text.data(), text.size()), EPIPE);
	EXPECT_EQ(safe_save::commit(save), EPIPE);
	ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after_action), 0);
	ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after_mask), 0);
	ASSERT_EQ(::sigpending(&pending), 0);
	EXPECT_EQ(after_action.sa_handler, before_action.sa_handler);
	EXPECT_EQ(sigismember(&after_mask, SIGPIPE), sigismember(&before_mask, SIGPIPE));
	EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
	EXPECT_TRUE(S_ISFIFO(lstat_of(pipe).st_mode));
}

// A save killed mid-write leaves no file beside the target, nor a new target.
void killed_save_leaves_nothing(const std::string &dir)
{
	test_support::write_text(dir + "/old", "previous");
	for (const char *name : {"/old", "/new"}) {
		SCOPED_TRACE(name);
		const int code = in_child([&] {
			safe_save::Save save;
			const std::string text(100000, 'k');
			if (safe_save::plan((dir + name).c_str(), save) != 0 || safe_save::open(save) != 0 ||
				safe_save::write(save, text.data(), text.size()) != 0)
				return 1;
			::raise(SIGKILL);
			return 2;
		});
		EXPECT_EQ(code, -1);
		EXPECT_EQ(sorted_entries(dir), std::vector<std::string>{"old"});
		EXPECT_EQ(test_support::read_text(dir + "/old"), "previous");
	}
}

// Where no unnamed file can be made, scratch names are unique without the process id: stale ones
// of earlier runs (even with this process's id) never stand in the way, and none is left.
void stale_scratch_files(const std::string &dir)
{
	CallsGuard guard;
	safe_save::calls().open_unnamed = no_unnamed;
	std::vector<std::string> names{"out.kvx"};
	for (unsigned n = 0; n < 300; ++n) {
		names.push_back("out.kvx." + std::to_string(::getpid()) + "." + std::to_string(n) + ".partial");
		test_support::write_text(dir + "/" + names.back(), "stale");
	}
	std::sort(names.begin(), names.end());
	for (int i = 0; i < 3; ++i) {
		ASSERT_EQ(save_text(dir + "/out.kvx", "text " + std::to_string(i)), 0);
	}
	EXPECT_EQ(test_support::read_text(dir + "/out.kvx"), "text 2");
	EXPECT_EQ(sorted_entries(dir), names);
	// A name of 255 bytes of two-byte characters saves on that road as well.
	std::string wide;
	while (wide.size() < 254)
		wide += "\xc3\xa9";
	wide += "x";
	ASSERT_EQ(save_text(dir + "/" + wide, "wide"), 0);
	EXPECT_EQ(test_support::read_text(dir + "/" + wide), "wide");
}

// A path a few bytes short of the system's limit saves: the scratch is named in the held folder.
void long_path(const std::string &dir)
{
	std::string path = dir;
	const std::string part(200, 'p');
	while (path.size() + 1 + part.size() + 1 + 10 < PATH_MAX - 1) {
		path += "/" + part;
		test_support::make_folder(path);
	}
	path += "/" + std::string(PATH_MAX - 2 - path.size(), 'f');
	ASSERT_EQ(path.size(), size_t(PATH_MAX - 1));
	test_support::write_text(path, "old");
	{
		CallsGuard guard;
		safe_save::calls().open_unnamed = no_unnamed;
		EXPECT_EQ(save_text(path, "named road"), 0);
	}
	EXPECT_EQ(test_support::read_text(path), "named road");
	EXPECT_EQ(save_text(path, "unnamed road"), 0);
	EXPECT_EQ(test_support::read_text(path), "unnamed road");
	EXPECT_EQ(test_support::folder_entries(path.substr(0, path.rfind('/'))).size(), 1u);
}

// A new file whose name another save took meanwhile: that file stays, this save fails.
void new_file_taken_meanwhile(const std::string &dir)
{
	for (bool unnamed : {true, false}) {
		CallsGuard guard;
		if (!unnamed)
			safe_save::calls().open_unnamed = no_unnamed;
		const std::string out = dir + (unnamed ? "/a" : "/b");
		safe_save::Save save;
		ASSERT_EQ(safe_save::plan(out.c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save), 0);
		ASSERT_EQ(safe_save::write(save, "mine", 4), 0);
		test_support::write_text(out, "theirs");
		EXPECT_EQ(safe_save::commit(save), EEXIST);
		EXPECT_EQ(test_support::read_text(out), "theirs");
	}
	// A new file made empty to be held is removed by a failed save only while it is that file.
	for (bool replaced : {false, true}) {
		const std::string out = dir + "/held";
		safe_save::Save save;
		ASSERT_EQ(safe_save::plan(out.c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save, true), 0);
		EXPECT_TRUE(test_support::file_exists(out));
		if (replaced) {
			ASSERT_EQ(save_text(out, "saved meanwhile"), 0);
		}
		safe_save::abandon(save);
		EXPECT_EQ(test_support::file_exists(out), replaced);
	}
	EXPECT_EQ(test_support::read_text(dir + "/held"), "saved meanwhile");
	EXPECT_EQ(sorted_entries(dir), (std::vector<std::string>{"a", "b", "held"}));
}

const struct SaveCase
{
	const char *name;
	void (*run)(const std::string &dir);
} SAVE_CASES[] = {
	{"planted_link_in_sticky_folder", planted_link_in_sticky_folder},
	{"pipe_swapped_for_a_link", pipe_swapped_for_a_link},
	{"file_swapped_for_a_read_only_one", file_swapped_for_a_read_only_one},
	{"folder_swapped_for_a_link", folder_swapped_for_a_link},
	{"full_disk_on_the_copy_road", full_disk_on_the_copy_road},
	{"two_copy_saves_at_once", two_copy_saves_at_once},
	{"failed_calls", failed_calls},
	{"who_may_read_is_kept", who_may_read_is_kept},
	{"set_id_bits_dropped", set_id_bits_dropped},
	{"reader_leaves_the_pipe", reader_leaves_the_pipe},
	{"killed_save_leaves_nothing", killed_save_leaves_nothing},
	{"stale_scratch_files", stale_scratch_files},
	{"long_path", long_path},
	{"new_file_taken_meanwhile", new_file_taken_meanwhile},
};

class SafeSaveCase : public ::testing::TestWithParam<SaveCase>
{};

TEST_P(SafeSaveCase, Holds)
{
	test_support::ScratchFolder folder;
	GetParam().run(folder.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeSaveCase, ::testing::ValuesIn(SAVE_CASES),
	[](const ::testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

} // namespace
