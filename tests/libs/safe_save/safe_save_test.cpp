// 64-bit inode numbers and sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "safe_save/safe_save.h"

#include "safe_save/memory_room.h"

#include "test_support/file_system_image.h"
#include "test_support/files.h"
#include "test_support/folder_flush.h"
#include "test_support/in_child.h"
#include "test_support/memory_control_group.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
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

// A memory control group's files as the kernel writes them, and the room they leave for content
// in memory: the limit less what the group holds and cannot give back (its file cache, and in
// version 2 its reclaimable slab).
struct GroupRoomCase
{
	const char *what;
	int64_t (*room)(const safe_save::GroupTexts &texts);
	const char *limit;
	const char *usage;
	const char *stat;
	int64_t expected;
};

constexpr int64_t MIB = 1 << 20;

// Version 1, 100 MiB, after reading an 85 MiB file: 92 MiB in use, 85 of them clean file cache of
// the group's own and 4 of a group below it.
const char VERSION_1_AFTER_A_READ[] = "cache 93323264\nrss 3145728\nrss_huge 0\nshmem 0\nmapped_file 0\n"
									  "dirty 0\nwriteback 0\nswap 0\npgpgin 25000\npgpgout 2300\n"
									  "pgfault 1800\npgmajfault 0\ninactive_anon 3145728\nactive_anon 0\n"
									  "inactive_file 83886080\nactive_file 5242880\nunevictable 0\n"
									  "hierarchical_memory_limit 104857600\n"
									  "hierarchical_memsw_limit 9223372036854771712\n"
									  "total_cache 93323264\ntotal_rss 3145728\ntotal_shmem 0\n"
									  "total_inactive_anon 3145728\ntotal_active_anon 0\n"
									  "total_inactive_file 88080384\ntotal_active_file 5242880\n"
									  "total_unevictable 0\n";
// Version 1 holding only what is not cache (content in memory is counted as shmem, anonymous).
const char VERSION_1_ANONYMOUS[] = "cache 0\nrss 4194304\nshmem 0\ninactive_anon 4194304\nactive_anon 0\n"
								   "inactive_file 0\nactive_file 0\ntotal_cache 0\ntotal_rss 4194304\n"
								   "total_inactive_anon 4194304\ntotal_active_anon 0\ntotal_inactive_file 0\n"
								   "total_active_file 0\n";
// Version 2, 512 MiB, 490 MiB in use: 400 MiB inactive and 50 MiB active file cache, 6 MiB of
// reclaimable slab.
const char VERSION_2_CACHE_AND_SLAB[] = "anon 31457280\nfile 471859200\nkernel 10485760\nkernel_stack 98304\n"
										"pagetables 262144\nsec_pagetables 0\npercpu 0\nsock 0\nvmalloc 0\n"
										"shmem 0\nfile_mapped 1048576\nfile_dirty 0\nfile_writeback 0\n"
										"swapcached 0\nanon_thp 0\ninactive_anon 31457280\nactive_anon 0\n"
										"inactive_file 419430400\nactive_file 52428800\nunevictable 0\n"
										"slab_reclaimable 6291456\nslab_unreclaimable 2097152\n"
										"slab 8388608\nworkingset_refault_anon 0\n"
										"workingset_refault_file 12\nworkingset_activate_file 0\n";

TEST(SafeSaveMemoryRoom, IsTheLimitLessWhatCannotBeGivenBack)
{
	using safe_save::room_in_version_1_group;
	using safe_save::room_in_version_2_group;
	const GroupRoomCase cases[] = {
		// 92 MiB less 89 MiB of cache held: 97 MiB of room, a 60 MiB save fits.
		{"v1 after reading a file", room_in_version_1_group, "104857600\n", "96468992\n",
			VERSION_1_AFTER_A_READ, 100 * MIB - 3 * MIB},
		// Nothing to give back: 96 MiB, a 300 MiB save is refused.
		{"v1 anonymous", room_in_version_1_group, "104857600\n", "4194304\n", VERSION_1_ANONYMOUS, 96 * MIB},
		{"v1 over its limit", room_in_version_1_group, "104857600\n", "110100480\n", VERSION_1_ANONYMOUS, 0},
		// The usage the kernel gives lags behind its counters: never more than the limit.
		{"v1 cache above usage", room_in_version_1_group, "104857600\n", "90000000\n", VERSION_1_AFTER_A_READ,
			100 * MIB},
		{"v1 unlimited", room_in_version_1_group, "9223372036854771712\n", "4194304\n", VERSION_1_ANONYMOUS,
			9223372036854771712 - 4 * MIB},
		{"v1 stat unread", room_in_version_1_group, "104857600\n", "96468992\n", "", 100 * MIB - 96468992},
		{"v1 usage unread", room_in_version_1_group, "104857600\n", "", VERSION_1_AFTER_A_READ, INT64_MAX},
		// 490 MiB less 400 + 50 MiB of cache and 6 MiB of slab: 478 MiB, a 300 MiB save fits.
		{"v2 cache and slab", room_in_version_2_group, "536870912\n", "513802240\n", VERSION_2_CACHE_AND_SLAB,
			512 * MIB - 34 * MIB},
		{"v2 no limit", room_in_version_2_group, "max\n", "513802240\n", VERSION_2_CACHE_AND_SLAB, INT64_MAX},
		{"v2 stat unread", room_in_version_2_group, "536870912\n", "513802240\n", "", 22 * MIB},
		// Counters are matched by their whole names: version 2's read in version 1's text find the
		// group's own lines (80 + 5 MiB), not the hierarchy's nor one inside another name.
		{"v1 text, v2 counters", room_in_version_2_group, "104857600\n", "96468992\n", VERSION_1_AFTER_A_READ,
			100 * MIB - 92 * MIB + 85 * MIB},
	};
	for (const GroupRoomCase &c : cases) {
		safe_save::GroupTexts texts;
		texts.limit = c.limit;
		texts.usage = c.usage;
		texts.stat = c.stat;
		EXPECT_EQ(c.room(texts), c.expected) << c.what;
	}
}

// Restores the library's calls when a test changed them.
struct CallsGuard
{
	~CallsGuard() { safe_save::calls() = safe_save::system_calls(); }
};

// Writes `text` the way a line does: plan, open, write, commit, through `save` (which then tells
// the reason and the kept copy).
int save_text(const std::string &path, const std::string &text, safe_save::Save &save)
{
	int e = safe_save::plan(path.c_str(), save);
	if (e == 0)
		e = safe_save::open(save);
	if (e == 0)
		e = safe_save::write(save, text.data(), text.size());
	if (e == 0)
		e = safe_save::commit(save);
	return e;
}

int save_text(const std::string &path, const std::string &text)
{
	safe_save::Save save;
	return save_text(path, text, save);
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

// The path the kernel gives for `path` (links resolved).
std::string real_path(const std::string &path)
{
	char resolved[PATH_MAX];
	return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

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
			// A reservation the file system refuses is no failure: the copy road keeps the old content
			// another way.
			const bool reached =
				std::strcmp(f.what, "reserve") != 0 && (copy || std::strcmp(f.what, "copy") != 0);
			f.set(safe_save::calls());
			const int e = save_text(sub + "/a", std::string(5000, 'n'));
			safe_save::calls() = safe_save::system_calls();
			if (!reached) {
				EXPECT_EQ(e, 0);
				EXPECT_EQ(test_support::read_text(sub + "/a").size(), 5000u);
				EXPECT_EQ(sorted_entries(sub), names.empty() ? std::vector<std::string>{"a"} : names);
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

// --- File systems and users the save meets -------------------------------------------------------

// Runs `body` on a fresh file system of `kind`; skips the test with the reason where none can be
// made here. The body answers 0, or a code its caller explains.
void on_file_system(const std::string &kind, unsigned megabytes, const std::string &dir,
	const std::function<int(const std::string &)> &body, const char *codes)
{
	std::string why;
	const int code = test_support::on_file_system(kind, megabytes, dir, body, why);
	if (code == test_support::NO_FILE_SYSTEM)
		GTEST_SKIP() << "no " << kind << " here: " << why;
	EXPECT_EQ(code, 0) << kind << ": " << codes;
}

int no_clone(int, int)
{
	errno = EOPNOTSUPP;
	return -1;
}

// Fills the file system at `dir` (files of 256 KiB in `dir`/filler) to the last block, then frees
// `free_bytes` of it: what a copy-on-write file system says is free says little before it is full.
bool fill_until(const std::string &dir, uint64_t free_bytes)
{
	const std::string filler = dir + "/filler";
	if (::mkdir(filler.c_str(), 0700) != 0)
		return false;
	const std::vector<char> block(256 * 1024, 'f');
	int files = 0;
	for (bool full = false; !full; ++files) {
		const int fd =
			::open((filler + "/" + std::to_string(files)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		full = ::write(fd, block.data(), block.size()) != ssize_t(block.size()) || ::fsync(fd) != 0;
		::close(fd);
	}
	for (uint64_t freed = 0; freed < free_bytes && files > 0; freed += block.size())
		::unlink((filler + "/" + std::to_string(--files)).c_str());
	const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	const bool synced = fd >= 0 && ::syncfs(fd) == 0;
	if (fd >= 0)
		::close(fd);
	return synced;
}

// A copy-on-write disk whose reservation means nothing for blocks a file has: a hard-linked 3 MB
// file, about 4.5 MB free, a 2.9 MB export. Saved whole where the file system clones blocks; where
// it may not (the seam), the copy of the old content has no room beside the file and is kept in
// /tmp, and the file saved as `cat >` saves it. Never a mix.
void copy_road_on_a_full_btrfs(const std::string &dir)
{
	on_file_system(
		"btrfs", 120, dir,
		[](const std::string &disk) {
			const std::string a = disk + "/a", b = disk + "/b";
			const std::string old_text(3 << 20, 'o'), new_text(2900 * 1024, 'n');
			for (bool clones : {true, false}) {
				test_support::write_text(a, old_text);
				if (::link(a.c_str(), b.c_str()) != 0 || !fill_until(disk, 4608 * 1024))
					return 10;
				CallsGuard guard;
				if (!clones)
					safe_save::calls().clone = no_clone;
				safe_save::Save save;
				int e = safe_save::plan(a.c_str(), save);
				if (e == 0)
					e = safe_save::open(save);
				if (e == 0)
					e = safe_save::write(save, new_text.data(), new_text.size());
				if (e == 0)
					e = safe_save::commit(save);
				const std::string text = test_support::read_text(b);
				if (clones && (e != 0 || text != new_text))
					return 11;
				if (!clones && (e != 0 || text != new_text))
					return 12;
				if (sorted_entries(disk) != std::vector<std::string>{"a", "b", "filler"})
					return 13;
				::unlink(a.c_str());
				::unlink(b.c_str());
				std::error_code ignored;
				std::filesystem::remove_all(disk + "/filler", ignored);
			}
			return 0;
		},
		"10: not set up, 11: not saved with clones, 12: not saved without, 13: files left");
}

// A file system without fallocate (ext3): a hard-linked file saves; on a full disk the copy that
// runs out puts the old content back.
void copy_road_without_a_reservation(const std::string &dir)
{
	on_file_system(
		"ext3", 16, dir,
		[](const std::string &disk) {
			const std::string a = disk + "/a", b = disk + "/b";
			test_support::write_text(a, "old");
			const int fd = ::open(a.c_str(), O_WRONLY | O_CLOEXEC);
			const bool reserves = fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1) == 0;
			if (fd >= 0)
				::close(fd);
			if (::link(a.c_str(), b.c_str()) != 0 || reserves)
				return 10;
			if (save_text(a, "new") != 0 || test_support::read_text(b) != "new")
				return 11;
			// A colleague's group-writable file: another member of the group cannot keep its owner.
			const std::string shared = disk + "/shared", theirs = shared + "/theirs.kvx";
			test_support::make_folder(shared);
			test_support::write_text(theirs, "old");
			if (::chmod((disk + "/..").c_str(), 0755) != 0 || ::chmod(disk.c_str(), 0755) != 0 ||
				::chmod(shared.c_str(), 0777) != 0 || ::chown(theirs.c_str(), 0, NOBODY) != 0 ||
				::chmod(theirs.c_str(), 0664) != 0)
				return 10;
			if (in_child([&] { return save_text(theirs, "member's"); }, NOBODY) != 0 ||
				test_support::read_text(theirs) != "member's" || lstat_of(theirs).st_uid != 0)
				return 14;
			std::error_code ignored;
			std::filesystem::remove_all(shared, ignored);
			// Room for the scratch and the kept copy, not for the file's growth.
			const std::string old_text(600 * 1024, 'o'), new_text(1200 * 1024, 'n');
			test_support::write_text(a, old_text);
			if (!fill_until(disk, 1200 * 1024 + 600 * 1024 + 300 * 1024))
				return 10;
			const int e = save_text(a, new_text);
			if (e != ENOSPC || test_support::read_text(b) != old_text)
				return 12;
			if (sorted_entries(disk) != std::vector<std::string>{"a", "b", "filler", "lost+found"})
				return 13;
			return 0;
		},
		"10: not set up, 11: not saved, 12: not refused with the old content whole, 13: files left, 14: a "
		"group "
		"member's save not made");
}

// The new content carries exactly the old file's access list: none where it had none, though the
// folder gives new files one; a new file gets the folder's, as any new file does.
void access_list_is_the_old_files(const std::string &dir)
{
	// default: user::rwx user:6666:rw- group::r-x mask::rwx other::---
	const uint32_t acl[] = {2, 0x00070001, 0xffffffff, 0x00060002, 6666, 0x00050004, 0xffffffff, 0x00070010,
		0xffffffff, 0x00000020, 0xffffffff};
	if (::setxattr(dir.c_str(), "system.posix_acl_default", acl, sizeof(acl), 0) != 0)
		GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
	const std::string a = dir + "/a";
	test_support::write_text(a, "old");
	ASSERT_EQ(::removexattr(a.c_str(), "system.posix_acl_access"), 0);
	ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
	char value[256];
	ASSERT_LT(::getxattr(a.c_str(), "system.posix_acl_access", value, sizeof(value)), 0);
	ASSERT_EQ(save_text(a, "new"), 0);
	EXPECT_LT(::getxattr(a.c_str(), "system.posix_acl_access", value, sizeof(value)), 0)
		<< "the folder's default access list reached the file";
	EXPECT_EQ(lstat_of(a).st_mode & 07777, 0640u);
	EXPECT_EQ(test_support::read_text(a), "new");
	ASSERT_EQ(save_text(dir + "/fresh", "new"), 0);
	EXPECT_GT(::getxattr((dir + "/fresh").c_str(), "system.posix_acl_access", value, sizeof(value)), 0);
}

// A link another user planted in a sticky folder anyone may write is not followed anywhere on the
// path: not to overwrite a file where it points, nor to make one there.
void link_planted_mid_path(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "planting a link as another user needs root; not run as " << ::geteuid();
	open_to_others(dir);
	const std::string sticky = dir + "/stk", victims = dir + "/victims";
	test_support::make_folder(sticky);
	test_support::make_folder(victims);
	ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
	test_support::write_text(victims + "/scene.kvx", "root's own");
	ASSERT_EQ(
		in_child([&] { return ::symlink(victims.c_str(), (sticky + "/proj").c_str()) == 0 ? 0 : 1; }, NOBODY),
		0);
	EXPECT_EQ(save_text(sticky + "/proj/scene.kvx", "planted"), EACCES);
	EXPECT_EQ(save_text(sticky + "/proj/made.kvx", "planted"), EACCES);
	EXPECT_EQ(save_text(sticky + "/proj/../stk/proj/made.kvx", "planted"), EACCES);
	EXPECT_EQ(test_support::read_text(victims + "/scene.kvx"), "root's own");
	EXPECT_EQ(sorted_entries(victims), std::vector<std::string>{"scene.kvx"});
	// The saving user's own link mid-path is followed.
	ASSERT_EQ(::symlink(victims.c_str(), (sticky + "/mine").c_str()), 0);
	EXPECT_EQ(save_text(sticky + "/mine/made.kvx", "mine"), 0);
	EXPECT_EQ(test_support::read_text(victims + "/made.kvx"), "mine");
}

// A pipe named through /dev/fd/N, /proc/self/fd/N or /dev/stdout is written in place.
void pipe_through_dev_fd(const std::string &)
{
	for (const char *form : {"/dev/fd/%d", "/proc/self/fd/%d", "/dev/stdout"}) {
		SCOPED_TRACE(form);
		int ends[2];
		ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
		ASSERT_GT(::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20), 1 << 16);
		const std::string text(40000, 'p');
		const int code = in_child([&] {
			::close(ends[0]);
			if (std::strcmp(form, "/dev/stdout") == 0 && ::dup2(ends[1], 1) != 1)
				return 10;
			char path[64];
			std::snprintf(path, sizeof(path), form, ends[1]);
			safe_save::Save save;
			if (safe_save::plan(path, save) != 0)
				return 11;
			if (save._way != Way::IN_PLACE)
				return 12;
			return save_text(path, text) == 0 ? 0 : 13;
		});
		::close(ends[1]);
		std::string got;
		char block[4096];
		for (ssize_t n; (n = ::read(ends[0], block, sizeof(block))) > 0;)
			got.append(block, size_t(n));
		::close(ends[0]);
		EXPECT_EQ(code, 0) << "10: no stdout, 11: not planned, 12: not in place, 13: not saved";
		EXPECT_EQ(got, text);
	}
}

// FAT (through its FUSE driver: no modes, no hard links, no unnamed files): a new file is made and
// an old one replaced, as a plain write would.
void fat_saves(const std::string &dir)
{
	on_file_system(
		"vfat", 8, dir,
		[](const std::string &disk) {
			if (save_text(disk + "/new.kvx", "new") != 0 ||
				test_support::read_text(disk + "/new.kvx") != "new")
				return 10;
			if (save_text(disk + "/new.kvx", "again") != 0 ||
				test_support::read_text(disk + "/new.kvx") != "again")
				return 11;
			return sorted_entries(disk) == std::vector<std::string>{"new.kvx"} ? 0 : 12;
		},
		"10: no new file, 11: not replaced, 12: files left");
}

// exFAT: new files, replaced files, and a name of 104 characters in 304 UTF-8 bytes.
void exfat_saves(const std::string &dir)
{
	on_file_system(
		"exfat", 16, dir,
		[](const std::string &disk) {
			std::string name;
			for (int i = 0; i < 100; ++i)
				name += "\xe2\x82\xac";
			name += "abcd";
			if (name.size() != 304)
				return 9;
			for (const std::string &file : {std::string("new.kvx"), name}) {
				if (save_text(disk + "/" + file, "new") != 0 ||
					test_support::read_text(disk + "/" + file) != "new")
					return 10;
				if (save_text(disk + "/" + file, "again") != 0 ||
					test_support::read_text(disk + "/" + file) != "again")
					return 11;
			}
			std::vector<std::string> names{"new.kvx", name};
			std::sort(names.begin(), names.end());
			return sorted_entries(disk) == names ? 0 : 12;
		},
		"9: bad name, 10: no new file, 11: not replaced, 12: files left");
}

// Files that cannot be replaced by name are copied into: a writable file in a folder this user
// may not write, and a file bound onto its name.
void copied_into_where_no_name_can_change(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "another user and a bind mount need root";
	open_to_others(dir);
	const std::string locked = dir + "/locked", file = locked + "/open.kvx";
	test_support::make_folder(locked);
	ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
	test_support::write_text(file, "old");
	ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
	const ino_t inode = lstat_of(file).st_ino;
	EXPECT_EQ(in_child([&] { return save_text(file, "theirs"); }, NOBODY), 0);
	EXPECT_EQ(test_support::read_text(file), "theirs");
	EXPECT_EQ(lstat_of(file).st_ino, inode);
	EXPECT_EQ(sorted_entries(locked), std::vector<std::string>{"open.kvx"});

	const std::string source = dir + "/source.kvx", bound = dir + "/bound.kvx";
	test_support::write_text(source, "old");
	test_support::write_text(bound, "hidden");
	const int code = in_child([&] {
		if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
			return 77;
		if (save_text(bound, "through the mount") != 0)
			return 10;
		return test_support::read_text(source) == "through the mount" ? 0 : 11;
	});
	if (code == 77)
		GTEST_SKIP() << "no bind mount here";
	EXPECT_EQ(code, 0) << "10: not saved, 11: not copied into";
	EXPECT_EQ(test_support::read_text(bound), "hidden");
}

// A hard-linked file in an overlay's lower layer: the first save works (the copy-up's new inode is
// what is planned).
void overlay_lower_hard_link(const std::string &dir)
{
	on_file_system(
		"tmpfs", 8, dir,
		[](const std::string &disk) {
			for (const char *sub : {"/lower", "/upper", "/work", "/merged"})
				test_support::make_folder(disk + sub);
			test_support::write_text(disk + "/lower/a", "old");
			if (::link((disk + "/lower/a").c_str(), (disk + "/lower/b").c_str()) != 0)
				return 10;
			const std::string options =
				"lowerdir=" + disk + "/lower,upperdir=" + disk + "/upper,workdir=" + disk + "/work";
			if (::mount("overlay", (disk + "/merged").c_str(), "overlay", 0, options.c_str()) != 0)
				return 77;
			const int e = save_text(disk + "/merged/a", "new");
			const bool saved = e == 0 && test_support::read_text(disk + "/merged/a") == "new";
			::umount2((disk + "/merged").c_str(), MNT_DETACH);
			return saved ? 0 : 11;
		},
		"10: no link, 11: not saved the first time, 77: no overlay here");
}

int failing_syncfs(int)
{
	errno = EIO;
	return -1;
}

// A flush of the folder that fails once the name holds the new content says so: saved, and the
// folder's flush failed. A folder this user may not read (0300) is flushed through its file system,
// never skipped.
void folder_flush_fails_after_the_name_was_replaced(const std::string &dir)
{
	CallsGuard guard;
	test_support::write_text(dir + "/a", "old");
	safe_save::calls().fsync = test_support::fail_folder_flush;
	safe_save::Save save;
	ASSERT_EQ(safe_save::plan((dir + "/a").c_str(), save), 0);
	ASSERT_EQ(safe_save::open(save), 0);
	ASSERT_EQ(safe_save::write(save, "new", 3), 0);
	EXPECT_EQ(safe_save::commit(save), EIO);
	EXPECT_EQ(save._failed, safe_save::Step::FOLDER);
	EXPECT_STREQ(
		safe_save::reason(save, EIO), "saved, but the flush of its folder failed: Input/output error");
	EXPECT_EQ(test_support::read_text(dir + "/a"), "new");
	safe_save::calls() = safe_save::system_calls();
	if (!is_root())
		GTEST_SKIP() << "a folder only another user cannot read needs root";
	open_to_others(dir);
	const std::string blind = dir + "/blind";
	test_support::make_folder(blind);
	ASSERT_EQ(::chown(blind.c_str(), NOBODY, NOBODY), 0);
	ASSERT_EQ(::chmod(blind.c_str(), 0300), 0);
	safe_save::calls().syncfs = failing_syncfs;
	const int code = in_child(
		[&] {
			safe_save::Save s;
			if (safe_save::plan((blind + "/b").c_str(), s) != 0 || safe_save::open(s) != 0 ||
				safe_save::write(s, "new", 3) != 0)
				return 10;
			const int e = safe_save::commit(s);
			return e == EIO && s._failed == safe_save::Step::FOLDER ? 0 : 11;
		},
		NOBODY);
	EXPECT_EQ(code, 0) << "10: not written, 11: the folder's flush was not tried";
	EXPECT_EQ(test_support::read_text(blind + "/b"), "new");
}

// The file whose writes the seams below fail.
ino_t g_cut_file = 0;

bool is_cut_file(int fd)
{
	struct stat st;
	return ::fstat(fd, &st) == 0 && st.st_ino == g_cut_file;
}

// Blocks the write into the file g_cut_file until the byte it waits for comes (g_go).
int g_go = -1;
ssize_t held_in_the_copy(int fd, const void *data, size_t size, int64_t offset)
{
	char byte = 0;
	if (is_cut_file(fd) && ::read(g_go, &byte, 1) != 1)
		::_exit(3);
	return ::pwrite(fd, data, size, off_t(offset));
}

// Writes of new content into the file stop at 8 KiB: a copy cut off midway.
ssize_t cut_new_content(int fd, const void *data, size_t size, int64_t offset)
{
	if (is_cut_file(fd) && static_cast<const char *>(data)[0] == 'n' && offset + int64_t(size) > 8192) {
		if (offset >= 8192) {
			errno = ENOSPC;
			return -1;
		}
		size = size_t(8192 - offset);
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// No write into the file succeeds, not even the one that would put the old content back.
ssize_t no_write_into_the_file(int fd, const void *data, size_t size, int64_t offset)
{
	if (is_cut_file(fd)) {
		errno = ENOSPC;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// A copy into a hard-linked file cut off midway puts the old content back; where even that fails,
// the old content stays beside the file and the failure names it, made 0400 (told once).
void copy_cut_off_midway(const std::string &dir)
{
	CallsGuard guard;
	safe_save::calls().clone = no_clone;
	const std::string a = dir + "/a", b = dir + "/b";
	const std::string old_text(20000, 'o'), new_text(30000, 'n');
	test_support::write_text(a, old_text);
	ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
	g_cut_file = lstat_of(a).st_ino;
	safe_save::calls().pwrite = cut_new_content;
	EXPECT_EQ(save_text(a, new_text), ENOSPC);
	EXPECT_TRUE(test_support::read_text(b) == old_text) << "a mix of old and new";
	EXPECT_EQ(sorted_entries(dir), (std::vector<std::string>{"a", "b"}));

	// Named through a link in another folder: the line names the copy by a path that leads to it.
	safe_save::calls().pwrite = no_write_into_the_file;
	test_support::make_folder(dir + "/elsewhere");
	ASSERT_EQ(::symlink(a.c_str(), (dir + "/elsewhere/link").c_str()), 0);
	safe_save::Save save;
	ASSERT_EQ(safe_save::plan((dir + "/elsewhere/link").c_str(), save), 0);
	ASSERT_EQ(safe_save::open(save), 0);
	ASSERT_EQ(safe_save::write(save, new_text.data(), new_text.size()), 0);
	EXPECT_EQ(safe_save::commit(save), ENOSPC);
	EXPECT_FALSE(safe_save::left_as_it_was(save));
	const std::string kept = save._kept;
	EXPECT_EQ(kept.rfind(real_path(dir) + "/a.", 0), 0u) << kept;
	EXPECT_TRUE(test_support::read_text(kept) == old_text);
	EXPECT_EQ(std::string(safe_save::reason(save, ENOSPC)),
		std::string("No space left on device; the old content is kept in ") + kept);
	// Read-only (told) once the caller showed it, not before.
	EXPECT_EQ(lstat_of(kept).st_mode & 07777, 0600u);
	safe_save::told(save);
	EXPECT_EQ(lstat_of(kept).st_mode & 07777, 0400u);
}

// --- The old content where the folder may not be written, and what the line says ----------------

// Writes into the file g_cut_file from its second block of 64 KiB on fail, the put-back's too.
ssize_t eio_from_the_second_block(int fd, const void *data, size_t size, int64_t offset)
{
	if (is_cut_file(fd) && offset + int64_t(size) > 65536) {
		errno = EIO;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// The save is killed as it writes the second block into the file g_cut_file.
ssize_t killed_at_the_second_block(int fd, const void *data, size_t size, int64_t offset)
{
	if (is_cut_file(fd) && offset + int64_t(size) > 65536)
		::raise(SIGKILL);
	return ::pwrite(fd, data, size, off_t(offset));
}

// A file of nobody's in a folder only root may write, and a temporary folder of nobody's own.
struct LockedFolder
{
	std::string file, tmp;
};

LockedFolder locked_folder(const std::string &dir, const std::string &old_text)
{
	const LockedFolder f{dir + "/locked/open.kvx", dir + "/tmp"};
	test_support::make_folder(dir);
	test_support::make_folder(dir + "/locked");
	test_support::make_folder(f.tmp);
	test_support::write_text(f.file, old_text);
	EXPECT_EQ(::chmod(dir.c_str(), 0755), 0);
	EXPECT_EQ(::chmod((dir + "/locked").c_str(), 0755), 0);
	EXPECT_EQ(::chown(f.file.c_str(), NOBODY, NOBODY), 0);
	EXPECT_EQ(::chown(f.tmp.c_str(), NOBODY, NOBODY), 0);
	EXPECT_EQ(::chmod(f.tmp.c_str(), 0700), 0);
	return f;
}

// Runs `body` as nobody with $TMPDIR at `tmp`.
int as_nobody_with_tmpdir(const std::string &tmp, const std::function<int()> &body)
{
	return in_child(
		[&] {
			::setenv("TMPDIR", tmp.c_str(), 1);
			return body();
		},
		NOBODY);
}

// The user's own file in a folder only root may write: before a byte of the file changes, its old
// content is a named, flushed 0600 file in $TMPDIR. Writes failing from the second block on
// (putting back too) leave it there, named in the line by its full path (and made 0400: told); a
// kill leaves it there, 0600.
void folder_not_writable_failure_and_kill(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a folder only another user may write needs root";
	open_to_others(dir);
	CallsGuard guard;
	const std::string old_text(200 * 1024, 'o'), new_text(300 * 1024, 'n');
	const struct
	{
		const char *what;
		ssize_t (*pwrite)(int, const void *, size_t, int64_t);
		int code;
		mode_t kept_mode;
	} faults[] = {
		{"eio", eio_from_the_second_block, 0, 0400}, {"kill", killed_at_the_second_block, -1, 0600}};
	for (const auto &fault : faults) {
		SCOPED_TRACE(fault.what);
		const LockedFolder f = locked_folder(dir + "/" + fault.what, old_text);
		const std::string tmp = real_path(f.tmp);
		g_cut_file = lstat_of(f.file).st_ino;
		safe_save::calls().clone = no_clone;
		safe_save::calls().pwrite = fault.pwrite;
		const int code = as_nobody_with_tmpdir(f.tmp, [&] {
			safe_save::Save save;
			if (safe_save::plan(f.file.c_str(), save) != 0 || safe_save::open(save) != 0 ||
				safe_save::write(save, new_text.data(), new_text.size()) != 0)
				return 10;
			if (safe_save::commit(save) != EIO)
				return 11;
			const std::string kept = save._kept;
			if (kept.rfind(tmp + "/open.kvx.", 0) != 0 || kept.find(".partial") != kept.size() - 8)
				return 12;
			if (std::string(safe_save::reason(save, EIO)) !=
				"Input/output error; the old content is kept in " + kept)
				return 13;
			safe_save::told(save);
			return safe_save::left_as_it_was(save) ? 14 : 0;
		});
		safe_save::calls() = safe_save::system_calls();
		EXPECT_EQ(code, fault.code)
			<< "10: not written, 11: not failed, 12: the copy not named in $TMPDIR by its "
			   "full path, 13: the line does not name it, 14: told as it was";
		const std::vector<std::string> kept = sorted_entries(f.tmp);
		ASSERT_EQ(kept.size(), 1u) << "no copy of the old content in $TMPDIR";
		const std::string copy = f.tmp + "/" + kept[0];
		EXPECT_TRUE(test_support::read_text(copy) == old_text) << "the copy is not the old content";
		const struct stat st = lstat_of(copy);
		EXPECT_EQ(st.st_mode & 07777, fault.kept_mode);
		EXPECT_EQ(st.st_uid, NOBODY);
		EXPECT_EQ(sorted_entries(dir + "/" + fault.what + "/locked"), std::vector<std::string>{"open.kvx"});
	}
}

// The paths a list of `_found` names.
std::vector<std::string> named_in(const char *found)
{
	std::vector<std::string> paths;
	for (std::string rest = found; !rest.empty();) {
		const size_t comma = rest.find(", ");
		paths.push_back(rest.substr(0, comma));
		rest = comma == std::string::npos ? std::string() : rest.substr(comma + 2);
	}
	return paths;
}

// Saves of a 300,000-byte file with two links, each killed as it writes the second block of the
// new content: the first leaves a whole copy of the old content, each later one a copy of the
// 64 KiB the one before left. On a file system of `kind` (tmpfs lists the newest names first, ext4
// by a hash of them), the next save names the whole copy first, as the old content, whatever the
// number of copies; the save after it names the next ones, none as the old content.
void whole_copy_named_first(const std::string &kind, const std::string &dir)
{
	on_file_system(
		kind, 64, dir,
		[](const std::string &disk) {
			const std::string old_text(300000, 'o'), new_text(300000, 'n');
			const size_t most = safe_save::Save::HELD_MOST;
			for (size_t kills : {2, 9, 30}) {
				const std::string folder = disk + "/" + std::to_string(kills), a = folder + "/a";
				test_support::make_folder(folder);
				test_support::write_text(a, old_text);
				if (::link(a.c_str(), (folder + "/b").c_str()) != 0)
					return 1;
				g_cut_file = lstat_of(a).st_ino;
				for (size_t kill = 0; kill < kills; ++kill)
					if (in_child([&] {
							safe_save::calls().clone = no_clone;
							safe_save::calls().pwrite = killed_at_the_second_block;
							save_text(a, new_text);
							return 0;
						}) != -1)
						return 2;
				if (sorted_entries(folder).size() != kills + 2)
					return 3;
				const std::string cut(65536, 'n'),
					old_words = "an earlier save of this file that was stopped left its old content in ";
				for (size_t save_number = 0; save_number < 2; ++save_number) {
					safe_save::Save save;
					if (save_text(a, new_text, save) != 0)
						return 4;
					const std::vector<std::string> named = named_in(save._found);
					const size_t before = save_number * most, left = kills > before ? kills - before : 0;
					if (named.size() != std::min(left, most))
						return 5;
					const bool first = save_number == 0;
					const std::string words = safe_save::found(save);
					if ((words.rfind(old_words, 0) == 0) != first ||
						(first && words.rfind(old_words + named[0] + (kills > 1 ? ";" : ""), 0) != 0))
						return 6;
					for (size_t i = 0; i < named.size(); ++i)
						if (test_support::read_text(named[i]) != (first && i == 0 ? old_text : cut))
							return 7;
					safe_save::told(save);
				}
				if (sorted_entries(folder).size() != kills + 2)
					return 8;
			}
			return 0;
		},
		"1: no second link, 2: a save was not killed, 3: not one copy a kill, 4: a save failed, 5: "
		"not as many copies named as may be, 6: the whole copy not named first as the old content, or "
		"another named so, 7: a named copy not what the order says, 8: a copy lost");
}

void whole_copy_named_first_on_tmpfs(const std::string &dir) { whole_copy_named_first("tmpfs", dir); }
void whole_copy_named_first_on_ext4(const std::string &dir) { whole_copy_named_first("ext4", dir); }

// In a mount namespace of its own: /tmp a fresh folder of root's, sticky, `dir` (which may lie
// below it) where it was, with what is mounted below it. Root only.
bool fresh_tmp_but(const std::string &dir)
{
	const int held = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string through = "/proc/self/fd/" + std::to_string(held);
	const bool below = dir.compare(0, 5, "/tmp/") == 0;
	return held >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=1777") == 0 &&
		(!below ||
			(::mkdir(dir.c_str(), 0700) == 0 &&
				::mount(through.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0));
}

// exFAT (as FAT) holds no user attributes, so no mark on a copy: a file there copied into (a mount
// of its own) keeps its old content in /tmp, where a save killed in the copy leaves it and the next save
// names it, not beside the file where nothing could name it.
void copy_kept_where_its_mark_holds(const std::string &dir)
{
	CallsGuard guard;
	const std::string old_text(200 * 1024, 'o'), new_text(300 * 1024, 'n');
	on_file_system(
		"exfat", 16, dir,
		[&](const std::string &disk) {
			if (!fresh_tmp_but(dir))
				return 10;
			::unsetenv("TMPDIR");
			const std::string file = disk + "/a.kvx";
			test_support::write_text(file, old_text);
			if (::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
				return 11;
			g_cut_file = lstat_of(file).st_ino;
			safe_save::calls().clone = no_clone;
			safe_save::calls().pwrite = killed_at_the_second_block;
			if (in_child([&] {
					safe_save::Save save;
					if (safe_save::plan(file.c_str(), save) != 0 || safe_save::open(save) != 0 ||
						safe_save::write(save, new_text.data(), new_text.size()) != 0)
						return 1;
					return safe_save::commit(save);
				}) != -1)
				return 12;
			safe_save::calls() = safe_save::system_calls();
			safe_save::Save save;
			if (safe_save::plan(file.c_str(), save) != 0 || safe_save::open(save) != 0 ||
				safe_save::write(save, "new", 3) != 0 || safe_save::commit(save) != 0)
				return 13;
			const std::string found = safe_save::found(save);
			const std::string named =
				"an earlier save of this file that was stopped left its old content in ";
			if (found.rfind(named + "/tmp/a.kvx.", 0) != 0)
				return 14;
			if (test_support::read_text(found.substr(named.size())) != old_text)
				return 15;
			safe_save::told(save);
			return test_support::read_text(file) == "new" ? 0 : 16;
		},
		"10: no /tmp of its own, 11: the file not mounted on itself, 12: the save not killed, 13: the "
		"next save failed, 14: no copy in /tmp named, 15: the copy named is not the old content, 16: "
		"not saved");
}

// The same on a nearly full btrfs (a 3 MB file, 2.5 MB free, $TMPDIR elsewhere): the file is
// emptied once its old content is kept, as `cat >` empties it, so the new content fits; the copy
// goes after.
void folder_not_writable_on_a_full_btrfs(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a folder only another user may write needs root";
	open_to_others(dir);
	const std::string tmp = dir + "/tmp";
	test_support::make_folder(tmp);
	ASSERT_EQ(::chown(tmp.c_str(), NOBODY, NOBODY), 0);
	on_file_system(
		"btrfs", 120, dir,
		[&](const std::string &disk) {
			const std::string locked = disk + "/locked", file = locked + "/scene.kvx";
			const std::string old_text(3 << 20, 'o'), new_text(2900 * 1024, 'n');
			test_support::make_folder(locked);
			test_support::write_text(file, old_text);
			if (::chmod(disk.c_str(), 0755) != 0 || ::chmod(locked.c_str(), 0755) != 0 ||
				::chown(file.c_str(), NOBODY, NOBODY) != 0 || !fill_until(disk, 2560 * 1024))
				return 10;
			if (as_nobody_with_tmpdir(tmp, [&] { return save_text(file, new_text); }) != 0)
				return 11;
			if (test_support::read_text(file) != new_text)
				return 12;
			if (!sorted_entries(tmp).empty())
				return 13;
			return sorted_entries(locked) == std::vector<std::string>{"scene.kvx"} ? 0 : 14;
		},
		"10: not set up, 11: not saved (cat saves it), 12: not the new content, 13: the copy stayed, 14: "
		"files "
		"left");
}

constexpr unsigned long CLONE_REQUEST = _IOW(0x94, 9, int);

const char WRITTEN_ANEW[] =
	"the file may not be read, so no copy of its old content can be kept, and its file system writes every "
	"block anew, so no room can be reserved to overwrite it; save elsewhere, then copy over it";
const char SHARING_BLOCKS[] =
	"the file may not be read, so no copy of its old content can be kept, and its blocks are shared with "
	"another file, so they are written anew and no room can be reserved to overwrite it; save elsewhere, "
	"then copy over it";

// A file nobody may write but not read (its group's 0620): no copy of it can be kept, so it is
// overwritten only where room for that can be reserved. Refused, saying why, on btrfs and for a
// file sharing its blocks on XFS (saying that the shared blocks are why); saved on XFS where its
// blocks are its own.
void write_only_file_where_blocks_are_written_anew(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a file only another user's group may write needs root";
	open_to_others(dir);
	const struct
	{
		const char *kind;
		unsigned megabytes;
	} kinds[] = {{"btrfs", 120}, {"xfs", 300}};
	for (const auto &k : kinds) {
		SCOPED_TRACE(k.kind);
		const std::string sub = dir + "/" + k.kind;
		test_support::make_folder(sub);
		ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
		on_file_system(
			k.kind, k.megabytes, sub,
			[&](const std::string &disk) {
				const bool xfs = std::strcmp(k.kind, "xfs") == 0;
				const std::string old_text(100 * 1024, 'o');
				for (const char *name : {"/shared.kvx", "/own.kvx"}) {
					test_support::write_text(disk + name, old_text);
					if (::chown((disk + name).c_str(), 0, NOBODY) != 0 ||
						::chmod((disk + name).c_str(), 0620) != 0)
						return 10;
				}
				if (xfs) {
					test_support::write_text(disk + "/other.kvx", "");
					const int from = ::open((disk + "/shared.kvx").c_str(), O_RDONLY | O_CLOEXEC);
					const int to = ::open((disk + "/other.kvx").c_str(), O_WRONLY | O_CLOEXEC);
					const bool cloned = from >= 0 && to >= 0 && ::ioctl(to, CLONE_REQUEST, from) == 0;
					::close(from);
					::close(to);
					if (!cloned)
						return 10;
				}
				const int code = in_child(
					[&] {
						for (const char *name : {"/shared.kvx", "/own.kvx"}) {
							safe_save::Save save;
							int e = safe_save::plan((disk + name).c_str(), save);
							if (e == 0)
								e = safe_save::open(save);
							const bool refuse = !xfs || std::strcmp(name, "/shared.kvx") == 0;
							// Why, and what to do instead; nothing says the file may not be written.
							if (refuse &&
								(e != EACCES ||
									std::strcmp(safe_save::reason(save, e),
										xfs ? SHARING_BLOCKS : WRITTEN_ANEW) != 0))
								return 11;
							if (!refuse &&
								(e != 0 || safe_save::write(save, "new", 3) != 0 ||
									safe_save::commit(save) != 0))
								return 12;
						}
						return 0;
					},
					NOBODY);
				if (code != 0)
					return code;
				if (test_support::read_text(disk + "/shared.kvx") != old_text)
					return 13;
				return test_support::read_text(disk + "/own.kvx") == (xfs ? "new" : old_text) ? 0 : 14;
			},
			"10: not set up, 11: not refused saying why, 12: not saved where room is reserved, 13: the "
			"shared "
			"file changed, 14: the own file not as expected");
	}
}

int no_removal_of_partials(int folder, const char *name, int flags)
{
	const size_t n = std::strlen(name);
	if (n > 8 && std::strcmp(name + n - 8, ".partial") == 0) {
		errno = EIO;
		return -1;
	}
	return ::unlinkat(folder, name, flags);
}

// A save that succeeded yet could not remove what it made says where that is: the kept copy of a
// hard-linked file, the old file swapped out of the name.
void leftover_after_success_is_told(const std::string &dir)
{
	CallsGuard guard;
	safe_save::calls().unlinkat = no_removal_of_partials;
	const std::string old_text(20000, 'o');
	for (bool copy : {true, false}) {
		SCOPED_TRACE(copy ? "copied into" : "beside");
		const std::string sub = dir + (copy ? "/copy" : "/beside");
		test_support::make_folder(sub);
		test_support::write_text(sub + "/a", old_text);
		if (copy) {
			ASSERT_EQ(::link((sub + "/a").c_str(), (sub + "/b").c_str()), 0);
		}
		safe_save::Save save;
		ASSERT_EQ(safe_save::plan((sub + "/a").c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save), 0);
		ASSERT_EQ(safe_save::write(save, "new", 3), 0);
		ASSERT_EQ(safe_save::commit(save), 0);
		EXPECT_EQ(test_support::read_text(sub + "/a"), "new");
		const std::string left = save._left;
		EXPECT_EQ(left.rfind(real_path(sub) + "/a.", 0), 0u) << left;
		EXPECT_TRUE(test_support::file_exists(left) && test_support::read_text(left) == old_text);
		EXPECT_EQ(sorted_entries(sub).size(), copy ? 3u : 2u);
	}
	// Where the file system has no unnamed files, copying in leaves two named files: both are told.
	SCOPED_TRACE("copied into, no unnamed files");
	safe_save::calls().open_unnamed = no_unnamed;
	const std::string sub = dir + "/named";
	test_support::make_folder(sub);
	test_support::write_text(sub + "/a", old_text);
	ASSERT_EQ(::link((sub + "/a").c_str(), (sub + "/b").c_str()), 0);
	safe_save::Save save;
	ASSERT_EQ(safe_save::plan((sub + "/a").c_str(), save), 0);
	ASSERT_EQ(safe_save::open(save), 0);
	ASSERT_EQ(safe_save::write(save, "new", 3), 0);
	ASSERT_EQ(safe_save::commit(save), 0);
	EXPECT_EQ(test_support::read_text(sub + "/a"), "new");
	const std::string left = save._left;
	const size_t comma = left.find(", ");
	ASSERT_NE(comma, std::string::npos) << left;
	std::vector<std::string> told = {left.substr(0, comma), left.substr(comma + 2)};
	std::sort(told.begin(), told.end());
	std::vector<std::string> there;
	for (const std::string &name : sorted_entries(sub))
		if (name != "a" && name != "b")
			there.push_back(real_path(sub) + "/" + name);
	std::sort(there.begin(), there.end());
	EXPECT_EQ(told, there);
	ASSERT_EQ(told.size(), 2u);
	EXPECT_TRUE(test_support::read_text(told[0]) == old_text || test_support::read_text(told[1]) == old_text);
}

// /dev/fd/N naming a regular file no path leads to is written as `cat >` writes it: a deleted
// file, and one in a folder this user may not search (the descriptor handed over).
void dev_fd_regular_files(const std::string &dir)
{
	const std::string deleted = dir + "/deleted.kvx";
	test_support::write_text(deleted, "the old content");
	const int fd = ::open(deleted.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::unlink(deleted.c_str()), 0);
	EXPECT_EQ(save_text("/dev/fd/" + std::to_string(fd), "new"), 0);
	char got[32] = {};
	EXPECT_EQ(::pread(fd, got, sizeof(got), 0), 3);
	EXPECT_STREQ(got, "new");
	::close(fd);
	EXPECT_TRUE(sorted_entries(dir).empty());
	if (!is_root())
		GTEST_SKIP() << "a folder only another user may not search needs root";
	open_to_others(dir);
	const std::string hidden = dir + "/private", file = hidden + "/f.kvx", tmp = dir + "/tmp";
	test_support::make_folder(hidden);
	test_support::make_folder(tmp);
	test_support::write_text(file, "the old content");
	ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
	ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
	ASSERT_EQ(::chown(tmp.c_str(), NOBODY, NOBODY), 0);
	const int held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(held, 0);
	const int code = as_nobody_with_tmpdir(tmp, [&] {
		const std::string path = "/dev/fd/" + std::to_string(held);
		if (::access(file.c_str(), F_OK) == 0)
			return 10;
		safe_save::Save save;
		if (safe_save::plan(path.c_str(), save) != 0 || save._way != Way::COPY_IN)
			return 11;
		return save_text(path, "new") == 0 ? 0 : 12;
	});
	::close(held);
	EXPECT_EQ(code, 0) << "10: the folder is searchable, 11: not planned, 12: not saved";
	EXPECT_EQ(test_support::read_text(file), "new");
	EXPECT_TRUE(sorted_entries(tmp).empty());
}

// A path of 1,800 bytes through a link whose text is 2,600 bytes: expanded, past the system's
// limit for one path, which the walk does not apply to the whole.
void long_link_expansion(const std::string &dir)
{
	const std::string part(100, 'd');
	std::string deep = dir + "/d";
	test_support::make_folder(deep);
	while (deep.size() < 2600) {
		deep += "/" + part;
		test_support::make_folder(deep);
	}
	ASSERT_EQ(::symlink(deep.c_str(), (dir + "/L").c_str()), 0);
	std::string path = dir + "/L";
	while (path.size() < 1800) {
		path += "/" + part;
		test_support::make_folder(path);
	}
	path += "/out.kvx";
	ASSERT_GT(deep.size() + path.size() - (dir.size() + 2), size_t(PATH_MAX));
	EXPECT_EQ(save_text(path, "new"), 0);
	EXPECT_EQ(test_support::read_text(path), "new");
	EXPECT_EQ(save_text(path, "again"), 0);
	EXPECT_EQ(test_support::read_text(path), "again");
}

// A refusal says why: links that form a loop, another user's link in a sticky folder.
void refusals_say_why(const std::string &dir)
{
	ASSERT_EQ(::symlink("loop_b", (dir + "/loop_a").c_str()), 0);
	ASSERT_EQ(::symlink("loop_a", (dir + "/loop_b").c_str()), 0);
	for (const char *name : {"/loop_a", "/loop_b/x"}) {
		safe_save::Save save;
		EXPECT_EQ(safe_save::plan((dir + name).c_str(), save), ELOOP);
		EXPECT_STREQ(safe_save::reason(save, ELOOP),
			"the links of the path form a loop (or a chain of more than 40) (Too many levels of symbolic "
			"links)");
	}
	if (!is_root())
		GTEST_SKIP() << "planting a link as another user needs root";
	open_to_others(dir);
	const std::string shared = dir + "/shared";
	test_support::make_folder(shared);
	ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
	test_support::write_text(dir + "/victim", "root's own");
	ASSERT_EQ(
		in_child(
			[&] { return ::symlink((dir + "/victim").c_str(), (shared + "/out.kvx").c_str()) == 0 ? 0 : 1; },
			NOBODY),
		0);
	safe_save::Save save;
	EXPECT_EQ(safe_save::plan((shared + "/out.kvx").c_str(), save), EACCES);
	EXPECT_STREQ(safe_save::reason(save, EACCES),
		"a link on the path is another user's, in a sticky folder others may write: it is not followed "
		"(Permission denied)");
}

// On file systems that ignore case, saving "scene.kvx" over a stored "Scene.KVX" keeps its case.
void case_kept_where_case_is_ignored(const std::string &dir)
{
	for (const char *kind : {"exfat", "vfat"}) {
		SCOPED_TRACE(kind);
		const std::string sub = dir + "/" + kind;
		test_support::make_folder(sub);
		on_file_system(
			kind, 16, sub,
			[](const std::string &disk) {
				test_support::write_text(disk + "/Scene.KVX", "old");
				if (save_text(disk + "/scene.kvx", "new") != 0)
					return 10;
				if (sorted_entries(disk) != std::vector<std::string>{"Scene.KVX"})
					return 11;
				return test_support::read_text(disk + "/Scene.KVX") == "new" ? 0 : 12;
			},
			"10: not saved, 11: the stored name changed, 12: not the new content");
	}
}

// --- Where the kept copy may go, and what a refusal or a failure says ----------------------------

// In a mount namespace of its own: /tmp may not be written, `dir` (which may lie below it) still
// may. Root only.
bool tmp_read_only_but(const std::string &dir)
{
	return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
		::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
		::mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
		::mount("none", "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// In a mount namespace of its own: /tmp a fresh folder anyone may write, not sticky (no save trusts
// it), `dir` (which may lie below it) where it was. Root only.
bool tmp_open_to_all_but(const std::string &dir)
{
	if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return false;
	const int held = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string through = "/proc/self/fd/" + std::to_string(held);
	const bool below = dir.compare(0, 5, "/tmp/") == 0;
	return held >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=0777") == 0 &&
		(!below ||
			(::mkdir(dir.c_str(), 0700) == 0 &&
				::mount(through.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0));
}

// Runs `body` in a child (as `uid`, see in_child) and returns its exit code; what the child put in
// its `words` comes back in `said`.
int in_child_saying(
	const std::function<int(std::string &words)> &body, std::string &said, uid_t uid = uid_t(-1))
{
	int report[2];
	if (::pipe2(report, O_CLOEXEC) != 0)
		return errno;
	const int code = in_child(
		[&] {
			::close(report[0]);
			std::string words;
			const int e = body(words);
			if (::write(report[1], words.data(), words.size()) < 0)
				return 125;
			return e;
		},
		uid);
	::close(report[1]);
	char words[1024];
	const ssize_t n = ::read(report[0], words, sizeof(words));
	::close(report[0]);
	said.assign(words, n > 0 ? size_t(n) : 0);
	return code;
}

int64_t memory_of_100_kib() { return 100 * 1024; }

// What a refusal says after the places tried where memory (100 KiB) cannot hold the old content
// (200 KiB) either: $TMPDIR (`tmpdir`, "" unset) is the folder to fix, and how.
std::string nor_in_memory(const std::string &tmpdir)
{
	const std::string memory = " nor in memory (it is more than the 100 KiB this process may keep there); ";
	if (tmpdir.empty())
		return memory +
			"set $TMPDIR to a folder of your own that no other user may write (0700) with room for 200 KiB";
	return memory + "make $TMPDIR (" + tmpdir +
		") a folder of your own that no other user may write (chmod 0700 " + tmpdir +
		") with room for 200 KiB, or point $TMPDIR at one";
}

// Saves `text` over `file` as nobody with $TMPDIR at `tmp` ("": unset); 0, or the errno with its
// reason in `why`.
int save_as_nobody(const std::string &file, const std::string &tmp, const std::string &text, std::string &why)
{
	return in_child_saying(
		[&](std::string &words) {
			if (tmp.empty())
				::unsetenv("TMPDIR");
			else
				::setenv("TMPDIR", tmp.c_str(), 1);
			safe_save::Save save;
			const int e = save_text(file, text, save);
			words = e ? safe_save::reason(save, e) : "";
			return e;
		},
		why, NOBODY);
}

// The user's own file in a folder only root may write: where $TMPDIR cannot hold the old content
// (it may not be written, or it has too little room), the copy goes to /tmp and the save goes on;
// where /tmp cannot either, to memory; where memory has no room for it, the refusal names each
// place tried with its own reason, and the folder to fix.
void temporary_folder_that_cannot_hold_the_copy(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a folder only another user may write needs root";
	open_to_others(dir);
	const std::string old_text(200 * 1024, 'o'), new_text(300 * 1024, 'n');
	const LockedFolder f = locked_folder(dir + "/case", old_text);
	ASSERT_EQ(::chown(f.tmp.c_str(), 0, 0), 0);
	ASSERT_EQ(::chmod(f.tmp.c_str(), 0755), 0);
	std::string why;
	EXPECT_EQ(save_as_nobody(f.file, f.tmp, new_text, why), 0) << why;
	EXPECT_TRUE(test_support::read_text(f.file) == new_text);
	EXPECT_TRUE(sorted_entries(f.tmp).empty());

	// 1 MB of room, most of it taken: 100 KB of new content fit, the 200 KB copy does not; 300 KB
	// of new content do not fit either, and go on in /tmp.
	test_support::write_text(f.file, old_text);
	on_file_system(
		"tmpfs", 1, dir,
		[&](const std::string &disk) {
			test_support::write_text(disk + "/filler", std::string(850 * 1024, 'f'));
			const std::string smaller(100 * 1024, 's');
			for (const std::string *text : {&smaller, &new_text}) {
				std::string words;
				if (save_as_nobody(f.file, disk, *text, words) != 0)
					return 10;
				if (test_support::read_text(f.file) != *text)
					return 11;
				if (sorted_entries(disk) != std::vector<std::string>{"filler"})
					return 12;
				test_support::write_text(f.file, old_text);
			}
			return 0;
		},
		"10: not saved, 11: not the new content, 12: files left in $TMPDIR");

	// No folder can hold the copy: memory holds it where it has room; where it has not, refused.
	const struct
	{
		const char *tmpdir;
		const char *places;
	} refusals[] = {
		{"tmp", "neither in $TMPDIR (Permission denied) nor in /tmp (Read-only file system)"},
		{"missing", "neither in $TMPDIR (No such file or directory) nor in /tmp (Read-only file system)"},
		{"", "neither in /tmp (Read-only file system)"},
		{"/tmp", "neither in $TMPDIR (Read-only file system)"},
	};
	for (const auto &r : refusals) {
		SCOPED_TRACE(r.tmpdir);
		const std::string tmp = r.tmpdir[0] == '/' || !r.tmpdir[0] ? r.tmpdir : dir + "/case/" + r.tmpdir;
		for (const bool room : {true, false}) {
			test_support::write_text(f.file, old_text);
			std::string said;
			const int code = in_child_saying(
				[&](std::string &words) {
					if (!room)
						safe_save::calls().memory_room = memory_of_100_kib;
					return tmp_read_only_but(dir) ? save_as_nobody(f.file, tmp, new_text, words) : 77;
				},
				said);
			if (code == 77)
				GTEST_SKIP() << "no mount namespace of its own here";
			EXPECT_EQ(code, room ? 0 : ENOMEM);
			EXPECT_EQ(said,
				room ? ""
					 : "no copy of the old content could be kept, " + std::string(r.places) +
						nor_in_memory(tmp));
			EXPECT_TRUE(test_support::read_text(f.file) == (room ? new_text : old_text));
		}
	}
}

// Saves `new_text` over a deleted file of `old_text` named through /dev/fd (its old content is kept
// outside its folder), with $TMPDIR at `tmpdir`; the errno, its reason in `why`, the kept copy in
// `kept`.
int save_over_a_deleted_file(const std::string &dir, const std::string &tmpdir, const std::string &old_text,
	const std::string &new_text, std::string &why, std::string &kept)
{
	::setenv("TMPDIR", tmpdir.c_str(), 1);
	const std::string gone = dir + "/gone.kvx";
	test_support::write_text(gone, old_text);
	const int fd = ::open(gone.c_str(), O_RDWR | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || ::unlink(gone.c_str()) != 0 || ::fstat(fd, &st) != 0)
		return -1;
	g_cut_file = st.st_ino;
	safe_save::Save save;
	const int e = save_text("/dev/fd/" + std::to_string(fd), new_text, save);
	why = e ? safe_save::reason(save, e) : "";
	kept = save._kept;
	::close(fd);
	::unsetenv("TMPDIR");
	return e;
}

// The temporary folder is walked by the rule of the file's path and must be the saver's or root's,
// one no other user may remove a file from: a $TMPDIR reached through another user's link in a
// sticky folder (to a folder of root's), one that user owns, one anyone may write without the
// sticky bit, is passed over for /tmp. A save that fails keeps the old content there; where /tmp
// nor memory can hold it either, the refusal says why $TMPDIR was passed over.
void temporary_folder_in_another_users_hands(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "another user's folder and link need root";
	open_to_others(dir);
	CallsGuard guard;
	const std::string sticky = dir + "/stk", theirs = dir + "/theirs", open = dir + "/open",
					  mine = dir + "/mine";
	test_support::make_folder(sticky);
	test_support::make_folder(theirs);
	test_support::make_folder(open);
	test_support::make_folder(mine);
	ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
	ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOBODY), 0);
	ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
	ASSERT_EQ(
		in_child([&] { return ::symlink(mine.c_str(), (sticky + "/tmp").c_str()) == 0 ? 0 : 1; }, NOBODY), 0);
	const std::string old_text(200 * 1024, 'o'), new_text(300 * 1024, 'n');
	const std::string tmp = real_path("/tmp");
	const struct
	{
		std::string tmpdir;
		const char *why;
	} cases[] = {
		{sticky + "/tmp",
			"a link on the path is another user's, in a sticky folder others may write: it is not followed"},
		{theirs, "another user owns it"},
		{open, "others may write it and it is not sticky"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.tmpdir);
		safe_save::calls().clone = no_clone;
		safe_save::calls().pwrite = eio_from_the_second_block;
		std::string why, kept;
		EXPECT_EQ(save_over_a_deleted_file(dir, c.tmpdir, old_text, new_text, why, kept), EIO);
		safe_save::calls() = safe_save::system_calls();
		EXPECT_EQ(kept.rfind(tmp + "/", 0), 0u) << kept;
		EXPECT_TRUE(test_support::file_exists(kept) && test_support::read_text(kept) == old_text);
		::unlink(kept.c_str());
		for (const std::string &passed_over : {mine, theirs, open})
			EXPECT_TRUE(sorted_entries(passed_over).empty()) << passed_over;

		std::string said;
		const int code = in_child_saying(
			[&](std::string &words) {
				std::string left;
				safe_save::calls().memory_room = memory_of_100_kib;
				return tmp_read_only_but(dir)
					? save_over_a_deleted_file(dir, c.tmpdir, old_text, new_text, words, left)
					: 77;
			},
			said);
		if (code == 77)
			GTEST_SKIP() << "no mount namespace of its own here";
		EXPECT_EQ(code, ENOMEM);
		EXPECT_EQ(said,
			std::string("no copy of the old content could be kept, neither in $TMPDIR (") + c.why +
				") nor in /tmp (Read-only file system)" + nor_in_memory(c.tmpdir));
		for (const std::string &passed_over : {mine, theirs, open})
			EXPECT_TRUE(sorted_entries(passed_over).empty()) << passed_over;
	}
}

// A file nobody may write but not read where the file system reserves no room (ext3, NTFS): refused
// before a byte changes, saying why and what to do instead.
void write_only_file_where_no_room_can_be_reserved(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a file only another user's group may write needs root";
	open_to_others(dir);
	for (const char *kind : {"ext3", "ntfs"}) {
		SCOPED_TRACE(kind);
		const std::string sub = dir + "/" + kind;
		test_support::make_folder(sub);
		ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
		on_file_system(
			kind, 16, sub,
			[&](const std::string &disk) {
				const std::string file = disk + "/out.kvx", old_text(100 * 1024, 'o');
				test_support::write_text(file, old_text);
				if (::chmod(disk.c_str(), 0755) != 0 || ::chown(file.c_str(), 0, NOBODY) != 0 ||
					::chmod(file.c_str(), 0620) != 0)
					return 10;
				std::string why;
				const int e = save_as_nobody(file, "", "new", why);
				if (e != EOPNOTSUPP)
					return 11;
				if (why !=
					"the file may not be read, so no copy of its old content can be kept, and its file "
					"system cannot reserve room to overwrite it; save elsewhere, then copy over it")
					return 12;
				return test_support::read_text(file) == old_text ? 0 : 13;
			},
			"10: not set up, 11: not refused, 12: not saying why and what to do, 13: the file changed");
	}
}

// The file whose truncations fail from its first one to a length on (the put-back's too), or only
// that one.
bool g_truncations_latch = false;
bool g_truncation_failed = false;

int truncation_to_a_length_fails(int fd, int64_t length)
{
	if (is_cut_file(fd) && (g_truncation_failed ? g_truncations_latch : length > 0)) {
		g_truncation_failed = true;
		errno = EIO;
		return -1;
	}
	return ::ftruncate(fd, off_t(length));
}

// The last truncation of a copy into a hard-linked file fails: where the old content can be put
// back, the file is left as it was; where it cannot, the file holds all of the new content and the
// line says so, beside where the old is kept.
void last_truncation_fails(const std::string &dir)
{
	CallsGuard guard;
	const std::string old_text(20000, 'o'), new_text(30000, 'n');
	for (const bool latch : {false, true}) {
		SCOPED_TRACE(latch ? "put back fails" : "put back");
		const std::string sub = dir + (latch ? "/latch" : "/once");
		test_support::make_folder(sub);
		test_support::write_text(sub + "/a", old_text);
		ASSERT_EQ(::link((sub + "/a").c_str(), (sub + "/b").c_str()), 0);
		g_cut_file = lstat_of(sub + "/a").st_ino;
		g_truncations_latch = latch;
		g_truncation_failed = false;
		safe_save::calls().ftruncate = truncation_to_a_length_fails;
		safe_save::Save save;
		ASSERT_EQ(safe_save::plan((sub + "/a").c_str(), save), 0);
		ASSERT_EQ(safe_save::open(save), 0);
		ASSERT_EQ(safe_save::write(save, new_text.data(), new_text.size()), 0);
		EXPECT_EQ(safe_save::commit(save), EIO);
		EXPECT_TRUE(g_truncation_failed);
		const std::string kept = save._kept, why = safe_save::reason(save, EIO);
		if (!latch) {
			EXPECT_TRUE(safe_save::left_as_it_was(save));
			EXPECT_EQ(why, "Input/output error");
			EXPECT_TRUE(test_support::read_text(sub + "/b") == old_text);
			EXPECT_EQ(sorted_entries(sub), (std::vector<std::string>{"a", "b"}));
			continue;
		}
		EXPECT_FALSE(safe_save::left_as_it_was(save));
		EXPECT_TRUE(test_support::read_text(sub + "/b") == new_text) << "not all of the new content";
		EXPECT_EQ(kept.rfind(real_path(sub) + "/a.", 0), 0u) << kept;
		EXPECT_TRUE(test_support::read_text(kept) == old_text);
		EXPECT_EQ(why,
			"Input/output error; the file holds all of the new content; the old content is kept in " + kept);
	}
}

// The address space the process uses (VmSize), in bytes; 0 where it cannot be read.
uint64_t address_space_used()
{
	std::FILE *status = std::fopen("/proc/self/status", "r");
	unsigned long long kb = 0;
	char line[256];
	while (status && std::fgets(line, sizeof(line), status))
		if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1)
			break;
	if (status)
		std::fclose(status);
	return uint64_t(kb) * 1024;
}

// The new content kept in memory (nobody may write the folder of a file it may only write, $TMPDIR
// is unset, /tmp is not to be trusted) takes no more than the process's memory control group
// leaves: where its limit is 100 MiB above what it uses, a 200 MiB save stops with ENOMEM once
// about 100 MiB are held, saying why and what to do; the file is as it was. A limit on the address
// space 50 MiB above what the process maps (ulimit -v) holds none of it back: the content is an
// unmapped file in memory, which that limit does not count.
void content_in_memory_within(
	const std::string &dir, bool (*group_room)(const std::string &dir, uint64_t room))
{
	if (!is_root())
		GTEST_SKIP() << "a file only another user's group may write needs root";
	if (test_support::memory_control_files().empty())
		GTEST_SKIP() << "no memory control group of this process's is found";
	open_to_others(dir);
	const std::string locked = dir + "/locked", file = locked + "/out.kvx";
	test_support::make_folder(locked);
	ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
	test_support::write_text(file, "old");
	ASSERT_EQ(::chown(file.c_str(), 0, NOBODY), 0);
	ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
	constexpr size_t MIB = 1 << 20;
	std::string said;
	const int code = in_child_saying(
		[&](std::string &words) {
			if (!tmp_open_to_all_but(dir))
				return 77;
			if (!group_room(dir, 100 * MIB))
				return 14;
			if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
				::setresuid(NOBODY, NOBODY, NOBODY) != 0)
				return 120;
			::unsetenv("TMPDIR");
			static char block[MIB];
			std::memset(block, 'n', sizeof(block));
			const struct rlimit limit = {rlim_t(address_space_used() + 50 * MIB), RLIM_INFINITY};
			if (address_space_used() == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
				return 10;
			safe_save::Save save;
			if (safe_save::plan(file.c_str(), save) != 0 || safe_save::open(save) != 0)
				return 11;
			size_t held = 0;
			int e = 0;
			for (int i = 0; i < 200 && e == 0; ++i) {
				size_t done = 0;
				e = safe_save::write(save, block, sizeof(block), &done);
				held += done;
			}
			words = safe_save::reason(save, e);
			if (e != ENOMEM)
				return 12;
			// What the group's limit leaves when the content goes to memory, and more than the
			// address-space limit would.
			return held > 100 * MIB ? 13 : held < 60 * MIB ? 15 : 0;
		},
		said);
	if (code == 77)
		GTEST_SKIP() << "no mount namespace of its own here";
	EXPECT_EQ(code, 0)
		<< "10: no limit set, 11: not opened, 12: not refused, 13: more than the group's limit "
		   "held, 14: no limit for the group, 15: held back by the address-space limit";
	EXPECT_NE(
		said.find("the new content fits in no temporary folder and is more than the "), std::string::npos)
		<< said;
	EXPECT_NE(
		said.find(" this process may keep in memory; save elsewhere, then copy over it (Cannot allocate "
				  "memory)"),
		std::string::npos)
		<< said;
	EXPECT_EQ(test_support::read_text(file), "old");
}

void content_in_memory_within_the_limits(const std::string &dir)
{
	content_in_memory_within(dir, test_support::memory_room_in_the_control_group);
}

// The same where the group's folder is mounted elsewhere, under a name the kernel's table of mounts
// escapes, the mount's root that group: the limit is still found.
void content_in_memory_within_a_moved_groups_limit(const std::string &dir)
{
	content_in_memory_within(dir, test_support::memory_room_in_the_control_group_moved);
}

constexpr uid_t SAVER = 4242, READER = 5555;

// Takes `uid` (its own group, no others) in a child; false where it cannot.
bool become(uid_t uid)
{
	return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Another user (READER) who may only read the saver's (SAVER's) file holds every lock a reader
// takes on it (flock, and read locks of its open file and of its process over what the file holds):
// the saver's copy road saves at once, whether or not the file's group may write it.
void locks_of_a_reader_hold_no_save_back(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a reader of another user needs root";
	open_to_others(dir);
	const std::string mine = dir + "/mine", a = mine + "/a";
	test_support::make_folder(mine);
	test_support::write_text(a, "old");
	ASSERT_EQ(::link(a.c_str(), (mine + "/b").c_str()), 0);
	for (const std::string &path : {mine, a})
		ASSERT_EQ(::chown(path.c_str(), SAVER, SAVER), 0);
	for (const mode_t mode : {mode_t(0644), mode_t(0664)}) {
		SCOPED_TRACE(mode);
		ASSERT_EQ(::chmod(a.c_str(), mode), 0);
		int ready[2];
		ASSERT_EQ(::pipe(ready), 0);
		std::fflush(nullptr);
		const pid_t reader = ::fork();
		if (reader == 0) {
			const int fd = become(READER) ? ::open(a.c_str(), O_RDONLY | O_CLOEXEC) : -1;
			struct flock content = {};
			content.l_type = F_RDLCK;
			content.l_whence = SEEK_SET;
			content.l_len = 1 << 30;
			const int again = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd < 0 || again < 0 || ::flock(fd, LOCK_EX) != 0 || ::fcntl(fd, F_OFD_SETLK, &content) != 0 ||
				::fcntl(again, F_SETLK, &content) != 0 || ::write(ready[1], "r", 1) != 1)
				::_exit(2);
			::pause();
			::_exit(0);
		}
		char byte = 0;
		ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the reader did not take its locks";
		std::string said;
		const int code = in_child_saying(
			[&](std::string &words) {
				if (!become(SAVER))
					return 120;
				safe_save::Save save;
				const int e = save_text(a, "new", save);
				words = e ? safe_save::reason(save, e) : "";
				return e;
			},
			said);
		::kill(reader, SIGKILL);
		::waitpid(reader, nullptr, 0);
		::close(ready[0]);
		::close(ready[1]);
		EXPECT_EQ(code, 0) << said;
		EXPECT_EQ(test_support::read_text(a), "new");
		EXPECT_EQ(sorted_entries(mine), (std::vector<std::string>{"a", "b"}));
		test_support::write_text(a, "old");
	}
}

// Where the second save of a_save_waits_for_another runs: as whom, and where.
enum class Second
{
	SAME_USER,
	ROOT,
	// In a network namespace of its own (a sandbox or a container sharing the folder).
	OWN_NETWORK_NAMESPACE,
	// The owner, after a user of the file's group (MEMBER) who may write it only through that group.
	AFTER_A_GROUP_MEMBER,
};

constexpr uid_t MEMBER = 4243;

// Takes MEMBER, of SAVER's group too; false where it cannot.
bool become_member()
{
	const gid_t groups[] = {gid_t(SAVER)};
	return ::setgroups(1, groups) == 0 && ::setresgid(MEMBER, MEMBER, MEMBER) == 0 &&
		::setresuid(MEMBER, MEMBER, MEMBER) == 0;
}

// Makes this child the second save as `second` says; false where it cannot.
bool be_second(Second second)
{
	switch (second) {
	case Second::ROOT: return true;
	case Second::OWN_NETWORK_NAMESPACE: return ::unshare(CLONE_NEWNET) == 0 && become(SAVER);
	case Second::SAME_USER:
	case Second::AFTER_A_GROUP_MEMBER: break;
	}
	return become(SAVER);
}

// A save of the file runs (held as it copies into it): another save of the same user waits its turn
// and is refused after about 2 s, saying another process holds the file, the file as the first
// leaves it; as is a save of root, one in a network namespace of its own, and the owner's after a
// save of a user who may write the file only through its group.
void a_save_waits_for_another(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "the saver's own user needs root";
	open_to_others(dir);
	CallsGuard guard;
	const std::string mine = dir + "/mine", a = mine + "/a";
	test_support::make_folder(mine);
	test_support::write_text(a, "old");
	ASSERT_EQ(::link(a.c_str(), (mine + "/b").c_str()), 0);
	ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
	for (const std::string &path : {mine, a})
		ASSERT_EQ(::chown(path.c_str(), SAVER, SAVER), 0);
	for (const Second second :
		{Second::SAME_USER, Second::ROOT, Second::OWN_NETWORK_NAMESPACE, Second::AFTER_A_GROUP_MEMBER}) {
		SCOPED_TRACE(int(second));
		test_support::write_text(a, "old");
		const bool member_first = second == Second::AFTER_A_GROUP_MEMBER;
		ASSERT_EQ(::chmod(a.c_str(), member_first ? 0664 : 0644), 0);
		int go[2];
		ASSERT_EQ(::pipe(go), 0);
		g_cut_file = lstat_of(a).st_ino;
		std::fflush(nullptr);
		const pid_t first = ::fork();
		if (first == 0) {
			g_go = go[0];
			safe_save::calls().clone = no_clone;
			safe_save::calls().pwrite = held_in_the_copy;
			safe_save::Save save;
			if (!(member_first ? become_member() : become(SAVER)) || safe_save::plan(a.c_str(), save) != 0 ||
				safe_save::open(save) != 0 || safe_save::write(save, "first", 5) != 0)
				::_exit(1);
			::_exit(safe_save::commit(save) == 0 ? 0 : 2);
		}
		// The first is in its copy once the file is empty.
		for (int i = 0; i < 100000 && test_support::read_text(a) != ""; ++i)
			::usleep(100);
		ASSERT_EQ(test_support::read_text(a), "") << "the first save did not reach its copy";
		std::string said;
		struct timespec start, end;
		::clock_gettime(CLOCK_MONOTONIC, &start);
		const int code = in_child_saying(
			[&](std::string &words) {
				if (!be_second(second))
					return 120;
				safe_save::Save save;
				const int e = save_text(a, "second", save);
				words = e ? safe_save::reason(save, e) : "";
				return e == EWOULDBLOCK && save._failed == safe_save::Step::LOCK ? 0 : 1;
			},
			said);
		::clock_gettime(CLOCK_MONOTONIC, &end);
		EXPECT_EQ(::write(go[1], "g", 1), 1);
		int status = 0;
		ASSERT_EQ(::waitpid(first, &status, 0), first);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		for (int fd : go)
			::close(fd);
		EXPECT_EQ(code, 0) << said;
		EXPECT_EQ(said, "another process holds the file");
		// About 2 s: far below tenfold.
		const double waited = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
		EXPECT_GE(waited, 2.0);
		EXPECT_LT(waited, 6.0);
		EXPECT_EQ(test_support::read_text(a), "first");
		EXPECT_EQ(sorted_entries(mine), (std::vector<std::string>{"a", "b"}));
	}
}

// The file cache a memory control group's memory.stat counts (version 1: its hierarchy's).
int64_t file_cache_of(const std::string &group)
{
	const std::string stat = test_support::read_text(group + "/memory.stat");
	for (const char *name : {"\ntotal_cache ", "\nfile "}) {
		const size_t at = ("\n" + stat).find(name);
		if (at != std::string::npos)
			return std::atoll(stat.c_str() + at + std::strlen(name) - 1);
	}
	return 0;
}

// A memory control group limited to 100 MiB that has just read an 85 MiB file holds that much file
// cache, which the kernel gives back as it needs: a 60 MiB save to memory (nobody may write the
// folder of a file it may only write, $TMPDIR is unset, /tmp is not to be trusted) goes through.
void content_in_memory_beside_file_cache(const std::string &dir)
{
	if (!is_root())
		GTEST_SKIP() << "a memory control group of its own needs root";
	const std::string group =
		test_support::new_memory_group("safe_save_test_" + std::to_string(::getpid()), 100 * MIB);
	if (group.empty())
		GTEST_SKIP() << "no memory control group can be made here";
	open_to_others(dir);
	const std::string read = dir + "/read", locked = dir + "/locked", file = locked + "/out.kvx";
	static char block[MIB];
	std::memset(block, 'r', sizeof(block));
	{
		// Flushed and dropped from the cache: the reading group is charged with it.
		const int fd = ::open(read.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		for (int i = 0; fd >= 0 && i < 85; ++i)
			ASSERT_EQ(::write(fd, block, sizeof(block)), ssize_t(sizeof(block)));
		ASSERT_EQ(::fsync(fd), 0);
		ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
		::close(fd);
	}
	test_support::make_folder(locked);
	ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
	test_support::write_text(file, "old");
	ASSERT_EQ(::chown(file.c_str(), 0, NOBODY), 0);
	ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
	std::string said;
	const int code = in_child_saying(
		[&](std::string &words) {
			if (!test_support::join_memory_group(group))
				return 16;
			if (!tmp_open_to_all_but(dir))
				return 77;
			const int fd = ::open(read.c_str(), O_RDONLY | O_CLOEXEC);
			while (fd >= 0 && ::read(fd, block, sizeof(block)) > 0) {
			}
			if (fd >= 0)
				::close(fd);
			if (file_cache_of(group) < 80 * MIB)
				return 78;
			if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
				::setresuid(NOBODY, NOBODY, NOBODY) != 0)
				return 120;
			::unsetenv("TMPDIR");
			std::memset(block, 'n', sizeof(block));
			safe_save::Save save;
			if (safe_save::plan(file.c_str(), save) != 0 || safe_save::open(save) != 0)
				return 11;
			int e = 0;
			for (int i = 0; i < 60 && e == 0; ++i)
				e = safe_save::write(save, block, sizeof(block));
			if (e == 0)
				e = safe_save::commit(save);
			words = e ? safe_save::reason(save, e) : "";
			return e ? 12 : 0;
		},
		said);
	test_support::remove_memory_group(group);
	if (code == 77)
		GTEST_SKIP() << "no mount namespace of its own here";
	if (code == 78)
		GTEST_SKIP() << "reading the file left no file cache in the group (is " << dir << " in memory?)";
	EXPECT_EQ(code, 0) << "16: not in the group, 11: not opened, 12: not saved: " << said;
	struct stat st;
	ASSERT_EQ(::stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 60 * MIB);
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
	{"copy_road_on_a_full_btrfs", copy_road_on_a_full_btrfs},
	{"copy_road_without_a_reservation", copy_road_without_a_reservation},
	{"copy_cut_off_midway", copy_cut_off_midway},
	{"access_list_is_the_old_files", access_list_is_the_old_files},
	{"link_planted_mid_path", link_planted_mid_path},
	{"pipe_through_dev_fd", pipe_through_dev_fd},
	{"fat_saves", fat_saves},
	{"exfat_saves", exfat_saves},
	{"copied_into_where_no_name_can_change", copied_into_where_no_name_can_change},
	{"overlay_lower_hard_link", overlay_lower_hard_link},
	{"folder_flush_fails_after_the_name_was_replaced", folder_flush_fails_after_the_name_was_replaced},
	{"locks_of_a_reader_hold_no_save_back", locks_of_a_reader_hold_no_save_back},
	{"a_save_waits_for_another", a_save_waits_for_another},
	{"folder_not_writable_failure_and_kill", folder_not_writable_failure_and_kill},
	{"folder_not_writable_on_a_full_btrfs", folder_not_writable_on_a_full_btrfs},
	{"whole_copy_named_first_on_tmpfs", whole_copy_named_first_on_tmpfs},
	{"whole_copy_named_first_on_ext4", whole_copy_named_first_on_ext4},

	{"copy_kept_where_its_mark_holds", copy_kept_where_its_mark_holds},
	{"write_only_file_where_blocks_are_written_anew", write_only_file_where_blocks_are_written_anew},
	{"leftover_after_success_is_told", leftover_after_success_is_told},
	{"dev_fd_regular_files", dev_fd_regular_files},
	{"long_link_expansion", long_link_expansion},
	{"refusals_say_why", refusals_say_why},
	{"case_kept_where_case_is_ignored", case_kept_where_case_is_ignored},
	{"temporary_folder_that_cannot_hold_the_copy", temporary_folder_that_cannot_hold_the_copy},
	{"temporary_folder_in_another_users_hands", temporary_folder_in_another_users_hands},
	{"write_only_file_where_no_room_can_be_reserved", write_only_file_where_no_room_can_be_reserved},
	{"last_truncation_fails", last_truncation_fails},
	{"content_in_memory_within_the_limits", content_in_memory_within_the_limits},
	{"content_in_memory_within_a_moved_groups_limit", content_in_memory_within_a_moved_groups_limit},
	{"content_in_memory_beside_file_cache", content_in_memory_beside_file_cache},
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
