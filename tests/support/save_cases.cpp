// 64-bit inode numbers and sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "test_support/save_cases.h"

#include "safe_save/safe_save.h"

#include "test_support/address_space.h"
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
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace test_support {

namespace {

const char OLD[] = "the previous export";

struct Context
{
	std::string dir;
	std::string content;
	// How many exports were killed before (AFTER_A_KILL).
	int kills = 0;
};

struct Case
{
	const char *name;
	SaveFailure failure;
	// A call of the save that fails during the export.
	enum Fault
	{
		NO_FAULT,
		CLOSE_FAILS,
		FLUSH_FAILS,
		FOLDER_FLUSH_FAILS,
		// Every write into the file itself fails, putting the old content back too.
		COPY_INTO_FAILS,
		// Removing a ".partial" file fails.
		REMOVAL_FAILS,
		// Truncating the file itself fails (EIO) from the last truncation of its new content on, the
		// put-back's too.
		LAST_TRUNCATION_FAILS,
		// Removing a ".partial" file this process holds open hides it under another name instead,
		// as ntfs-3g does until the file's last close reaches it (which may come after the save, or
		// never where the file system is unmounted first).
		OPEN_FILE_HIDDEN,
		// The content may keep no more than 64 bytes in memory.
		LITTLE_MEMORY,
		// The process may map no more than it has mapped (ulimit -v) when the save asks how much
		// content it may keep in memory.
		ADDRESS_SPACE_CAPPED,
		// The export is killed as it writes the new content into the file itself.
		KILLED_IN_THE_COPY,
		// The export is killed as it writes the copy of the file's old content.
		KILLED_KEEPING_THE_COPY,
		// The user's quota runs out (EDQUOT) for a file made in the case's folder before it is named.
		QUOTA_IN_THE_FOLDER,
	} fault;
	// Writes past this many bytes fail (EFBIG) during the export; 0: no limit.
	rlim_t size_limit;
	// Makes the files; gives the path handed to the exporter, or "" to skip with `skip` set.
	std::string (*prepare)(const Context &c, std::string &skip);
	void (*check)(const Context &c);
	// A text the log holds too (why it was refused, where a file is); null: none.
	std::string (*says)(const Context &c) = nullptr;
	// A text the log must not hold; null: none.
	const char *never = nullptr;
	// Where the export runs: in this process; in a child as root or as the user nobody; or in a child
	// that the fault kills, then here again, twice (what the second says is checked, and that the
	// third does not say it again).
	enum Runner
	{
		HERE,
		IN_CHILD,
		AS_NOBODY,
		AFTER_A_KILL,
	} runner = HERE;
	// Mounts a child's export needs, made as root in a mount namespace of its own before the export
	// (false: they could not be made); null: none.
	bool (*arrange)(const Context &c) = nullptr;
	// AFTER_A_KILL: how many exports are killed one after the other, and what is done after them (as
	// another user would) before the next; null: nothing.
	int kills = 1;
	void (*after_the_kills)(const Context &c) = nullptr;
};

struct stat lstat_of(const std::string &path)
{
	struct stat st = {};
	EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
	return st;
}

std::string link_of(const std::string &path)
{
	char buffer[4096];
	const ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
	EXPECT_GE(n, 0) << path << " is no longer a symbolic link";
	return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

void write_with_mode(const std::string &path, mode_t mode)
{
	write_text(path, OLD);
	ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void make_link(const std::string &target, const std::string &path)
{
	ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << std::strerror(errno);
}

void expect_entries(const std::string &dir, std::vector<std::string> names)
{
	std::sort(names.begin(), names.end());
	std::vector<std::string> found = folder_entries(dir);
	std::sort(found.begin(), found.end());
	EXPECT_EQ(found, names) << "in " << dir;
}

void expect_file(const std::string &path, const std::string &text, mode_t mode)
{
	const struct stat st = lstat_of(path);
	EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
	EXPECT_EQ(st.st_mode & 07777, mode) << path;
	EXPECT_EQ(read_text(path), text) << path;
}

std::string make_device(const std::string &path, unsigned minor, std::string &skip)
{
	if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
		skip = std::string("cannot make a device node here: ") + std::strerror(errno);
		return std::string();
	}
	return path;
}

void expect_device(const std::string &path, unsigned minor)
{
	const struct stat st = lstat_of(path);
	EXPECT_TRUE(S_ISCHR(st.st_mode)) << path << " is no longer a device";
	EXPECT_EQ(st.st_rdev, makedev(1, minor));
}

using test_support::NOBODY;

// Runs `body` in a child process as the user nobody; true when it answered true.
bool as_nobody(const std::function<bool()> &body)
{
	return test_support::in_child([&] { return body() ? 0 : 1; }, NOBODY) == 0;
}

// The reader of a pipe that leaves while the export writes (a child process). It fills the pipe
// first, so the export's first write waits; it leaves once this process has the pipe open to write.
pid_t g_leaving_reader = -1;

// True once `pid` holds `path` open for writing. A descriptor that only names it (O_PATH, as a save
// takes while it plans) does not count: leaving then would close the pipe before it is opened.
bool opened_for_writing_by(pid_t pid, const std::string &path)
{
	const std::string proc = "/proc/" + std::to_string(pid);
	for (const std::string &fd : folder_entries(proc + "/fd")) {
		char target[4096];
		const ssize_t n = ::readlink((proc + "/fd/" + fd).c_str(), target, sizeof(target));
		if (n <= 0 || std::string(target, size_t(n)) != path)
			continue;
		std::FILE *info = std::fopen((proc + "/fdinfo/" + fd).c_str(), "r");
		if (!info)
			continue;
		unsigned long flags = 0;
		char line[256];
		while (std::fgets(line, sizeof(line), info))
			if (std::sscanf(line, "flags: %lo", &flags) == 1)
				break;
		std::fclose(info);
		if ((flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY)
			return true;
	}
	return false;
}

std::string pipe_whose_reader_leaves(const Context &c, std::string &)
{
	const std::string path = c.dir + "/pipe";
	EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
	int ready[2];
	EXPECT_EQ(::pipe(ready), 0);
	std::fflush(nullptr);
	const pid_t parent = ::getpid();
	g_leaving_reader = ::fork();
	if (g_leaving_reader == 0) {
		const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		const int fill = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0 || fill < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0)
			::_exit(1);
		const char block[512] = {};
		while (::write(fill, block, sizeof(block)) > 0) {
		}
		::close(fill);
		if (::write(ready[1], "r", 1) != 1)
			::_exit(1);
		for (int wait = 0; wait < 60000 && !opened_for_writing_by(parent, path); ++wait)
			::usleep(1000);
		::_exit(0);
	}
	char byte = 0;
	EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the reader did not start";
	::close(ready[0]);
	::close(ready[1]);
	return path;
}

void reap_leaving_reader()
{
	if (g_leaving_reader > 0) {
		int status = 0;
		EXPECT_EQ(::waitpid(g_leaving_reader, &status, 0), g_leaving_reader);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	g_leaving_reader = -1;
}

bool is_root() { return ::geteuid() == 0; }

// Steps more than one case takes.
std::string old_file(const Context &c, std::string &)
{
	write_with_mode(c.dir + "/out.kvx", 0644);
	return c.dir + "/out.kvx";
}

void expect_old_file(const Context &c)
{
	expect_file(c.dir + "/out.kvx", OLD, 0644);
	expect_entries(c.dir, {"out.kvx"});
}

std::string make_pipe(const Context &c, std::string &)
{
	EXPECT_EQ(::mkfifo((c.dir + "/pipe").c_str(), 0666), 0) << std::strerror(errno);
	return c.dir + "/pipe";
}

void expect_pipe(const Context &c)
{
	EXPECT_TRUE(S_ISFIFO(lstat_of(c.dir + "/pipe").st_mode)) << "the pipe was replaced";
	expect_entries(c.dir, {"pipe"});
}

// A pipe the export is given as /dev/fd/N; what it got is read back in the check.
int g_dev_fd_pipe[2] = {-1, -1};

// A file system mounted for one case, let go when the case ends.
std::string g_mount;
// A mount a child's export made that it lets go after the export (a FUSE server ends with it).
std::string g_child_mount;
// A loop device a case set up, let go when the case ends.
std::string g_loop_device;

// user::rw- user:6666:rw- group::r-- mask::rw- other::---, the folder's default for new files.
const uint32_t DEFAULT_LIST[] = {2, 0x00060001, 0xffffffff, 0x00060002, 6666, 0x00040004, 0xffffffff,
	0x00060010, 0xffffffff, 0x00000020, 0xffffffff};

// The deleted file a case writes through /dev/fd, and a long path a case made.
int g_deleted = -1;
std::string g_long_path;

// Folders made immutable for a case (even root may not make files in them), let go when it ends.
std::vector<std::string> g_immutable;
// Variables of the environment a case set, as they were before.
struct SavedVariable
{
	std::string name;
	bool was_set;
	std::string value;
};
std::vector<SavedVariable> g_environment;
// A watch of a folder nothing may be made in during the export (inotify), read in the check.
int g_watch = -1;

// The file attribute calls (linux/fs.h, whose mount names clash with sys/mount.h).
const unsigned long GET_ATTRIBUTES = _IOR('f', 1, long), SET_ATTRIBUTES = _IOW('f', 2, long);
constexpr int IMMUTABLE = 0x10;

bool set_immutable(const std::string &path, bool on)
{
	const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int flags = 0;
	bool done = fd >= 0 && ::ioctl(fd, GET_ATTRIBUTES, &flags) == 0;
	flags = on ? flags | IMMUTABLE : flags & ~IMMUTABLE;
	done = done && ::ioctl(fd, SET_ATTRIBUTES, &flags) == 0;
	if (fd >= 0)
		::close(fd);
	return done;
}

// Sets the variable `name` to `value` for the rest of the case.
void set_for_the_case(const char *name, const std::string &value)
{
	const char *before = std::getenv(name);
	g_environment.push_back(SavedVariable{name, before != nullptr, before ? before : ""});
	::setenv(name, value.c_str(), 1);
}

// Points $TMPDIR at `path` for the rest of the case.
void set_tmpdir(const std::string &path) { set_for_the_case("TMPDIR", path); }

void restore_environment()
{
	for (auto v = g_environment.rbegin(); v != g_environment.rend(); ++v) {
		if (v->was_set)
			::setenv(v->name.c_str(), v->value.c_str(), 1);
		else
			::unsetenv(v->name.c_str());
	}
	g_environment.clear();
}

// Makes `path` immutable until the case ends; false where the file system cannot.
bool make_immutable(const std::string &path)
{
	if (!set_immutable(path, true))
		return false;
	g_immutable.push_back(path);
	return true;
}

// In the child's mount namespace: /tmp has 64 KiB of room (what a test captures of a line's
// output still fits), the case's folder is where it was if it lay below /tmp.
bool small_tmp(const Context &c)
{
	const int held = ::open(c.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string through = "/proc/self/fd/" + std::to_string(held);
	const bool below = c.dir.compare(0, 5, "/tmp/") == 0;
	return held >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") == 0 &&
		(!below ||
			(::mkdir(c.dir.c_str(), 0700) == 0 &&
				::mount(through.c_str(), c.dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0));
}

// In the child's mount namespace: /tmp is a fresh folder anyone may write and not sticky, so no
// save trusts it (what a test captures of a line's output is still written there); the case's
// folder is where it was.
bool tmp_open_to_all(const Context &c)
{
	const int held = ::open(c.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string through = "/proc/self/fd/" + std::to_string(held);
	const bool below = c.dir.compare(0, 5, "/tmp/") == 0;
	return held >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=0777") == 0 &&
		(!below ||
			(::mkdir(c.dir.c_str(), 0700) == 0 &&
				::mount(through.c_str(), c.dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0));
}

// In the child's mount namespace: /tmp a fresh folder of root's, sticky, as a system makes it; the
// case's folder (and what is mounted below it) is where it was if it lay below /tmp.
bool fresh_tmp(const Context &c)
{
	const int held = ::open(c.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	const std::string through = "/proc/self/fd/" + std::to_string(held);
	const bool below = c.dir.compare(0, 5, "/tmp/") == 0;
	return held >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=1777") == 0 &&
		(!below ||
			(::mkdir(c.dir.c_str(), 0700) == 0 &&
				::mount(through.c_str(), c.dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0));
}

// The user's own file in a folder no file can be made in (immutable), so that its old content is
// kept outside it while it is copied into; "" with `skip` set where that cannot be made here.
std::string file_in_a_locked_folder(const Context &c, std::string &skip, const std::string &old_text = OLD)
{
	const std::string locked = c.dir + "/locked";
	make_folder(locked);
	write_text(locked + "/out.kvx", old_text);
	EXPECT_EQ(::chmod((locked + "/out.kvx").c_str(), 0644), 0);
	if (!is_root() || !make_immutable(locked)) {
		skip = std::string("no folder can be made immutable here (root only): ") + std::strerror(errno);
		return std::string();
	}
	return locked + "/out.kvx";
}

// The export saved into the locked folder's file; nothing else is left in that folder.
void expect_saved_in_the_locked_folder(const Context &c)
{
	expect_file(c.dir + "/locked/out.kvx", c.content, 0644);
	expect_entries(c.dir + "/locked", {"out.kvx"});
}

// Watches `dir` for names made in it while the export runs.
void watch(const std::string &dir)
{
	g_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	EXPECT_GE(g_watch, 0) << std::strerror(errno);
	EXPECT_GE(::inotify_add_watch(g_watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0) << std::strerror(errno);
}

// Nothing was made in the watched folder.
void expect_nothing_made_in_the_watched_folder()
{
	alignas(struct inotify_event) char events[4096];
	const ssize_t n = ::read(g_watch, events, sizeof(events));
	EXPECT_LT(n, 0) << "a file was made in the other user's folder: "
					<< (n > 0 ? reinterpret_cast<const struct inotify_event *>(events)->name : "");
	::close(g_watch);
	g_watch = -1;
}

// Another user's folder (nobody's), a folder of the saver's own, and a sticky folder anyone may
// write holding a link to the latter that the other user planted. `watched` is watched.
void folders_in_another_users_hands(const Context &c, const char *watched)
{
	const std::string theirs = c.dir + "/theirs", mine = c.dir + "/mine", shared = c.dir + "/shared";
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	make_folder(theirs);
	make_folder(mine);
	make_folder(shared);
	EXPECT_EQ(::chown(theirs.c_str(), NOBODY, NOBODY), 0);
	EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
	EXPECT_TRUE(as_nobody([&] { return ::symlink(mine.c_str(), (shared + "/tmp").c_str()) == 0; }));
	watch(c.dir + "/" + watched);
}

// Shares all of one file's blocks with another (linux/fs.h).
const unsigned long CLONE_REQUEST = _IOW(0x94, 9, int);

// A file only its group (nobody's) may write, and not read, on a fresh file system of `kind`; with
// `shared`, its blocks shared with another file. "" with `skip` set where that cannot be made here.
std::string write_only_on(
	const Context &c, const char *kind, unsigned megabytes, bool shared, std::string &skip)
{
	if (!is_root()) {
		skip = "a file only another user's group may write needs root";
		return std::string();
	}
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	std::string why;
	const std::string disk = mount_file_system(kind, megabytes, c.dir, why);
	if (disk.empty()) {
		skip = "no " + std::string(kind) + " here: " + why;
		return std::string();
	}
	g_mount = disk;
	const std::string path = disk + "/out.kvx";
	write_text(path, std::string(64 * 1024, 'o'));
	EXPECT_EQ(::chmod(disk.c_str(), 0755), 0);
	EXPECT_EQ(::chown(path.c_str(), 0, NOBODY), 0);
	EXPECT_EQ(::chmod(path.c_str(), 0620), 0);
	if (shared) {
		write_text(disk + "/other.kvx", "");
		const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		const int to = ::open((disk + "/other.kvx").c_str(), O_WRONLY | O_CLOEXEC);
		EXPECT_EQ(::ioctl(to, CLONE_REQUEST, from), 0) << std::strerror(errno);
		::close(from);
		::close(to);
	}
	return path;
}

void expect_write_only_file_unchanged(const Context &c)
{
	EXPECT_TRUE(read_text(c.dir + "/mnt/out.kvx") == std::string(64 * 1024, 'o')) << "the file was changed";
}

// Why a write-only file is refused where its blocks are written anew, and what to do instead.
std::string written_anew(const Context &)
{
	return "the file may not be read, so no copy of its old content can be kept, and its file system writes "
		   "every block anew, so no room can be reserved to overwrite it; save elsewhere, then copy over it";
}

// The same where the file's blocks are shared with another file (where the file system writes
// its own blocks in place).
std::string shared_blocks(const Context &)
{
	return "the file may not be read, so no copy of its old content can be kept, and its blocks are shared "
		   "with another file, so they are written anew and no room can be reserved to overwrite it; save "
		   "elsewhere, then copy over it";
}

// The same where the file system reserves no room.
std::string no_reservation(const Context &)
{
	return "the file may not be read, so no copy of its old content can be kept, and its file system cannot "
		   "reserve room to overwrite it; save elsewhere, then copy over it";
}

// Fills the file system holding `path` (a file made there) to its last byte.
void fill(const std::string &path)
{
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
	const std::vector<char> block(64 * 1024, 'f');
	for (ssize_t n = 1; fd >= 0 && n > 0;)
		n = ::write(fd, block.data(), block.size());
	EXPECT_EQ(errno, ENOSPC);
	if (fd >= 0) {
		EXPECT_EQ(::fsync(fd), 0);
		::close(fd);
	}
}

// The old content of a file on a full disk: more than the room left beside it.
constexpr size_t BIG_OLD = 4 << 20;

// A hard-linked file of 4 MiB on an ext4 filled to 1 MiB of its end; $TMPDIR unset. "" with `skip`
// set where that cannot be made here.
std::string hard_link_on_a_full_disk(const Context &c, std::string &skip)
{
	if (!is_root()) {
		skip = "a file system of its own needs root";
		return std::string();
	}
	std::string why;
	const std::string disk = mount_file_system("ext4", 16, c.dir, why);
	if (disk.empty()) {
		skip = "no ext4 here: " + why;
		return std::string();
	}
	g_mount = disk;
	write_text(disk + "/a.kvx", std::string(BIG_OLD, 'o'));
	EXPECT_EQ(::chmod((disk + "/a.kvx").c_str(), 0644), 0);
	EXPECT_EQ(::link((disk + "/a.kvx").c_str(), (disk + "/b.kvx").c_str()), 0);
	fill(disk + "/filler");
	struct stat st;
	EXPECT_EQ(::stat((disk + "/filler").c_str(), &st), 0);
	EXPECT_EQ(::truncate((disk + "/filler").c_str(), st.st_size > (1 << 20) ? st.st_size - (1 << 20) : 0), 0);
	::sync();
	set_tmpdir("");
	return disk + "/a.kvx";
}

std::string real_path(const std::string &path)
{
	char resolved[PATH_MAX];
	return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// user::rwx user:nobody:rwx group::r-x mask::rwx other::r-x
const uint32_t OTHER_MAY_WRITE[] = {2, 0x00070001, 0xffffffff, 0x00070002, NOBODY, 0x00050004, 0xffffffff,
	0x00070010, 0xffffffff, 0x00050020, 0xffffffff};

// The user's own file in a locked folder, and $TMPDIR at a folder `tmp` that `make` sets up,
// watched; "" with `skip` set where that cannot be made here.
std::string file_with_tmpdir(const Context &c, std::string &skip, void (*make)(const std::string &tmp))
{
	const std::string path = file_in_a_locked_folder(c, skip);
	if (path.empty())
		return path;
	const std::string tmp = c.dir + "/tmp";
	make_folder(tmp);
	make(tmp);
	set_tmpdir(tmp);
	watch(tmp);
	return path;
}

void expect_saved_and_tmpdir_untouched(const Context &c)
{
	expect_saved_in_the_locked_folder(c);
	expect_nothing_made_in_the_watched_folder();
	expect_entries(c.dir + "/tmp", {});
}

// What a child's export adds to its log where a file was made in the folder it watched.
const char MADE_IN_THE_WATCHED_FOLDER[] = "\na file was made in the watched folder: ";

// In the child's mount namespace: the NTFS image the case made (fuse.img) mounted at fuse/ by the
// user nobody's ntfs-3g, for root's use (allow_other, which /etc/fuse.conf lets users ask for
// here), its files root's, 0755; watched.
bool mounted_by_another_user(const Context &c)
{
	const std::string image = c.dir + "/fuse.img", point = c.dir + "/fuse", conf = c.dir + "/fuse.conf";
	if (::mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr) != 0)
		return false;
	std::fflush(nullptr);
	const pid_t pid = ::fork();
	if (pid == 0) {
		const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
			::setresgid(NOBODY, NOBODY, NOBODY) != 0 || ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
			::_exit(120);
		::execlp("ntfs-3g", "ntfs-3g", "-o", "allow_other,uid=0,gid=0,umask=022", image.c_str(),
			point.c_str(), static_cast<char *>(nullptr));
		::_exit(127);
	}
	int status = 0;
	if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return false;
	g_child_mount = point;
	g_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	return g_watch >= 0 && ::inotify_add_watch(g_watch, point.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
}

// A write-only file on NTFS (see write_only_on) whose folder is the user nobody's, who saves it.
std::string write_only_in_the_savers_folder_on_ntfs(const Context &c, std::string &skip)
{
	const std::string path = write_only_on(c, "ntfs", 16, false, skip);
	if (!path.empty()) {
		EXPECT_EQ(::chown((c.dir + "/mnt").c_str(), NOBODY, NOBODY), 0);
	}
	return path;
}

std::string not_followed(const Context &)
{
	return "in a sticky folder others may write: it is not followed";
}

std::string two_links(const Context &c, std::string &)
{
	write_with_mode(c.dir + "/a.kvx", 0640);
	EXPECT_EQ(::link((c.dir + "/a.kvx").c_str(), (c.dir + "/b.kvx").c_str()), 0);
	return c.dir + "/a.kvx";
}

// Beside a.kvx and b.kvx (two_links) one copy of the old content is left, of `mode`.
void expect_kept_beside(const Context &c, mode_t mode)
{
	const std::vector<std::string> names = folder_entries(c.dir);
	ASSERT_EQ(names.size(), 3u);
	for (const std::string &name : names)
		if (name != "a.kvx" && name != "b.kvx")
			expect_file(c.dir + "/" + name, OLD, mode);
}

// A group of no user in the user database, which a process of another user (ANOTHER_USER) holds
// as a supplementary group: whatever started that process gave it, and no file of the system says.
constexpr gid_t OTHERS_GROUP = 5000;
constexpr uid_t ANOTHER_USER = 5555;

// Whether a process of ANOTHER_USER holding OTHERS_GROUP may make a file in `folder` (and removes
// it again): what the kernel lets that user do there.
bool another_user_in_the_group_writes(const std::string &folder)
{
	return in_child([&] {
		const gid_t groups[] = {OTHERS_GROUP};
		if (::setgroups(1, groups) != 0 || ::setresgid(ANOTHER_USER, ANOTHER_USER, ANOTHER_USER) != 0 ||
			::setresuid(ANOTHER_USER, ANOTHER_USER, ANOTHER_USER) != 0)
			return 120;
		const std::string probe = folder + "/probe";
		const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd < 0)
			return 1;
		::close(fd);
		return ::unlink(probe.c_str()) == 0 ? 0 : 2;
	}) == 0;
}

// The system's group file with OTHERS_GROUP added, listing `members`, as c.dir/group; "" with
// `skip` set where the group is known already.
bool group_file_with_others_group(const Context &c, const char *members, std::string &skip)
{
	if (::getgrgid(OTHERS_GROUP)) {
		skip = "the group " + std::to_string(OTHERS_GROUP) + " is known here already";
		return false;
	}
	write_text(c.dir + "/group",
		read_text("/etc/group") + "others:x:" + std::to_string(OTHERS_GROUP) + ":" + members + "\n");
	EXPECT_EQ(::chmod((c.dir + "/group").c_str(), 0644), 0);
	return true;
}

// In the child's mount namespace: the group file the case made (c.dir/group) is the system's.
bool with_the_cases_group_file(const Context &c)
{
	return ::mount((c.dir + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// The saver's file in a locked folder and $TMPDIR at c.dir/tmp that `make` sets up, writable by a
// process of another user that holds OTHERS_GROUP (checked), the group file listing `members` for
// it; "" with `skip` set where that cannot be made here.
std::string tmpdir_another_group_member_writes(
	const Context &c, std::string &skip, const char *members, void (*make)(const std::string &tmp))
{
	if (!group_file_with_others_group(c, members, skip))
		return std::string();
	const std::string path = file_in_a_locked_folder(c, skip);
	if (path.empty())
		return path;
	const std::string tmp = c.dir + "/tmp";
	make_folder(tmp);
	make(tmp);
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	EXPECT_TRUE(another_user_in_the_group_writes(tmp)) << "another user of the group may not write " << tmp;
	set_tmpdir(tmp);
	watch(tmp);
	return path;
}

// 0775, of OTHERS_GROUP.
void open_to_others_group(const std::string &tmp)
{
	EXPECT_EQ(::chown(tmp.c_str(), 0, OTHERS_GROUP), 0);
	EXPECT_EQ(::chmod(tmp.c_str(), 0775), 0);
}

void set_access_list(const std::string &path, const uint32_t *list, size_t size)
{
	EXPECT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", list, size, 0), 0) << std::strerror(errno);
}

// user::rwx group::r-x group:OTHERS_GROUP:rwx mask::rwx other::r-x
const uint32_t OTHERS_GROUP_MAY_WRITE[] = {2, 0x00070001, 0xffffffff, 0x00050004, 0xffffffff, 0x00070008,
	OTHERS_GROUP, 0x00070010, 0xffffffff, 0x00050020, 0xffffffff};
// user::rwx user:root:rwx group::rwx mask::rwx other::r-x
const uint32_t OWNING_GROUP_MAY_WRITE[] = {2, 0x00070001, 0xffffffff, 0x00070002, 0, 0x00070004, 0xffffffff,
	0x00070010, 0xffffffff, 0x00050020, 0xffffffff};
// user::rwx user:root:rwx group::r-x mask::rwx other::r-x: its mode reads 0775, but only its
// owner and root may write it.
const uint32_t ONLY_ROOT_MAY_WRITE[] = {2, 0x00070001, 0xffffffff, 0x00070002, 0, 0x00050004, 0xffffffff,
	0x00070010, 0xffffffff, 0x00050020, 0xffffffff};

// What the kernel's table of mounts says of the FUSE mount at c.dir/fuse, with its source (the
// text its server chose) made "user_id=0": bound over this process's table (the library reads
// /proc/self/mountinfo, a file of this process), the rest of it as it is.
bool mount_source_names_root(const Context &c)
{
	const std::string own = "/proc/" + std::to_string(::getpid()) + "/mountinfo";
	const std::string table = read_text(own), point = " " + real_path(c.dir + "/fuse") + " ";
	std::string changed;
	bool found = false;
	for (size_t at = 0, end; at < table.size(); at = end + 1) {
		end = table.find('\n', at);
		if (end == std::string::npos)
			end = table.size();
		std::string line = table.substr(at, end - at);
		const size_t dash = line.find(" - ");
		if (line.find(point) != std::string::npos && dash != std::string::npos) {
			// " - TYPE SOURCE OPTIONS": the source between the second and third space after the dash.
			const size_t type_end = line.find(' ', dash + 3), source_end = line.find(' ', type_end + 1);
			line = line.substr(0, type_end + 1) + "user_id=0" + line.substr(source_end);
			found = true;
		}
		changed += line + "\n";
	}
	write_text(c.dir + "/mountinfo", changed);
	return found && ::chmod((c.dir + "/mountinfo").c_str(), 0644) == 0 &&
		::mount((c.dir + "/mountinfo").c_str(), own.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The ext4 disk of c.dir/fs.img (through a loop device) at c.dir/mnt, its root root's 0755, as
// $TMPDIR, watched; the image's owner `owner`. "" with `skip` set where that cannot be made here.
std::string tmpdir_on_a_loop_disk(const Context &c, std::string &skip, uid_t owner)
{
	const std::string path = file_in_a_locked_folder(c, skip);
	if (path.empty())
		return path;
	std::string why;
	const std::string disk = mount_file_system("ext4", 16, c.dir, why);
	if (disk.empty()) {
		skip = "no ext4 here: " + why;
		return std::string();
	}
	g_mount = disk;
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	EXPECT_EQ(::chown((c.dir + "/fs.img").c_str(), owner, owner), 0);
	EXPECT_EQ(::chmod((c.dir + "/fs.img").c_str(), 0644), 0);
	set_tmpdir(disk);
	watch(disk);
	return path;
}

// In the child's mount namespace: /tmp is not to be trusted (tmp_open_to_all), and the memory
// control group's limit is 64 bytes above what it says it uses (files of the case's bound over
// its own).
bool little_room_in_the_control_group(const Context &c)
{
	return memory_room_in_the_control_group(c.dir, 64) && tmp_open_to_all(c);
}

// $TMPDIR on a file system the user nobody's program serves (NTFS through ntfs-3g, mounted for
// root's use): it says root owns its 0755 root, but that user may unmount or empty it at any
// time.
std::string tmpdir_on_another_users_fuse(const Context &c, std::string &skip)
{
	const std::string path = file_in_a_locked_folder(c, skip);
	if (path.empty())
		return path;
	const std::string image = c.dir + "/fuse.img", point = c.dir + "/fuse";
	make_folder(point);
	write_text(c.dir + "/fuse.conf", "user_allow_other\n");
	if (std::system(("truncate -s 16M '" + image + "' && mkfs.ntfs -q -F -Q '" + image +
			"' >/dev/null 2>&1 && command -v ntfs-3g >/dev/null")
						.c_str()) != 0) {
		skip = "no NTFS image here (mkfs.ntfs and ntfs-3g)";
		return std::string();
	}
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	EXPECT_EQ(::chown(image.c_str(), NOBODY, NOBODY), 0);
	EXPECT_EQ(::chown(point.c_str(), NOBODY, NOBODY), 0);
	set_tmpdir(point);
	return path;
}

// The copies the kills left beside a.kvx and b.kvx (two_links): their names.
std::vector<std::string> copies_beside(const Context &c)
{
	std::vector<std::string> copies;
	for (const std::string &name : folder_entries(c.dir))
		if (name.rfind("a.kvx.", 0) == 0)
			copies.push_back(name);
	return copies;
}

const char PRIVATE[] = "the saver's private notes";
// The file another user put under the name of a copy, and its mode.
std::string g_planted;
mode_t g_planted_mode = 0600;

// Another user (nobody) renames a private 0600 file of the saver's, from a folder of its own that
// anyone may write, under the name of the copy a killed export left (removed first) in a folder
// anyone may write (sticky, as /tmp).
void planted_under_a_copys_name(const Context &c)
{
	const std::vector<std::string> copies = copies_beside(c);
	ASSERT_EQ(copies.size(), 1u);
	g_planted = c.dir + "/" + copies[0];
	ASSERT_EQ(::unlink(g_planted.c_str()), 0);
	const std::string theirs = c.dir + "/theirs";
	make_folder(theirs);
	ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOBODY), 0);
	ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
	write_text(theirs + "/notes", PRIVATE);
	ASSERT_EQ(::chmod((theirs + "/notes").c_str(), 0600), 0);
	EXPECT_TRUE(as_nobody([&] { return ::rename((theirs + "/notes").c_str(), g_planted.c_str()) == 0; }))
		<< "the user nobody could not put the file there";
}

// The same with a file of the saver's that another user (nobody) may write, by `mode` (0666) or
// as its group (0660): that user sets on it the mark a save sets on a whole copy of a.kvx (its
// identity and the name's tag are no secret), then puts it under the copy's name.
void plant_with_a_forged_mark(const Context &c, mode_t mode)
{
	const std::vector<std::string> copies = copies_beside(c);
	ASSERT_EQ(copies.size(), 1u);
	g_planted = c.dir + "/" + copies[0];
	const std::string tag = copies[0].substr(copies[0].size() - std::strlen(".partial") - 16, 16);
	ASSERT_EQ(::unlink(g_planted.c_str()), 0);
	g_planted_mode = mode;
	const std::string theirs = c.dir + "/theirs", notes = theirs + "/notes";
	make_folder(theirs);
	ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOBODY), 0);
	ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
	write_text(notes, PRIVATE);
	ASSERT_EQ(::chown(notes.c_str(), 0, NOBODY), 0);
	ASSERT_EQ(::chmod(notes.c_str(), mode), 0);
	const struct stat saved = lstat_of(c.dir + "/a.kvx");
	char mark[96];
	std::snprintf(mark, sizeof(mark), "w %llx %llx %s 1", static_cast<unsigned long long>(saved.st_dev),
		static_cast<unsigned long long>(saved.st_ino), tag.c_str());
	EXPECT_TRUE(as_nobody([&] {
		return ::setxattr(notes.c_str(), "user.safe_save.made", mark, std::strlen(mark), 0) == 0 &&
			::rename(notes.c_str(), g_planted.c_str()) == 0;
	})) << "the user nobody could not mark the file or put it there";
}

std::string copy_of_the_old_content(const Context &c);

void planted_with_a_forged_mark_open_to_all(const Context &c) { plant_with_a_forged_mark(c, 0666); }
void planted_with_a_forged_mark_open_to_its_group(const Context &c) { plant_with_a_forged_mark(c, 0660); }

// A.kvx's other link is removed (after the kill): the next save replaces the file.
void second_link_removed(const Context &c) { ASSERT_EQ(::unlink((c.dir + "/b.kvx").c_str()), 0); }

// The copy that holds the old content is told, and as many of the others as two exports could name
// (kills one after the other); the rest are not yet.
void expect_copies_told(const Context &c)
{
	expect_file(c.dir + "/b.kvx", c.content, 0640);
	const std::vector<std::string> copies = copies_beside(c);
	EXPECT_EQ(copies.size(), size_t(c.kills));
	size_t told = 0;
	for (const std::string &name : copies)
		told += (lstat_of(c.dir + "/" + name).st_mode & 07777) == 0400;
	EXPECT_EQ(told, std::min(copies.size(), size_t(2 * safe_save::Save::HELD_MOST)));
	EXPECT_EQ(lstat_of(copy_of_the_old_content(c)).st_mode & 07777, 0400u) << "the old content not told";
}

// two_links on a tmpfs mounted over the case's folder: it lists the newest names first. "" with
// `skip` set where none can be mounted here.
std::string two_links_on_tmpfs(const Context &c, std::string &skip)
{
	if (!is_root() || ::mount("tmpfs", c.dir.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0) {
		skip = "no tmpfs could be mounted here";
		return std::string();
	}
	g_mount = c.dir;
	return two_links(c, skip);
}

// The copy beside a.kvx and b.kvx that holds the old content.
std::string copy_of_the_old_content(const Context &c)
{
	for (const std::string &name : copies_beside(c))
		if (read_text(c.dir + "/" + name) == OLD)
			return real_path(c.dir) + "/" + name;
	return "(none)";
}

// Two links of a file on NTFS (ntfs-3g: no unnamed files), root's; "" with `skip` set where that
// cannot be made here.
std::string two_links_on_ntfs(const Context &c, std::string &skip)
{
	if (!is_root()) {
		skip = "mounting NTFS needs root";
		return std::string();
	}
	std::string why;
	g_mount = mount_file_system("ntfs", 16, c.dir, why);
	if (g_mount.empty()) {
		skip = "no ntfs here: " + why;
		return std::string();
	}
	write_text(g_mount + "/a.kvx", OLD);
	EXPECT_EQ(::link((g_mount + "/a.kvx").c_str(), (g_mount + "/b.kvx").c_str()), 0);
	return g_mount + "/a.kvx";
}

// $TMPDIR on NTFS that root's ntfs-3g serves (fuseblk) from a loop device whose file the user
// nobody owns, who may empty it; its files root's, 0755. "" with `skip` set where that cannot be
// made here.
std::string tmpdir_on_a_served_disk_in_another_users_file(const Context &c, std::string &skip)
{
	const std::string path = file_in_a_locked_folder(c, skip);
	if (path.empty())
		return path;
	const std::string image = c.dir + "/fuse.img";
	make_folder(c.dir + "/fuse");
	if (std::system(("truncate -s 16M '" + image + "' && mkfs.ntfs -q -F -Q '" + image +
			"' >/dev/null 2>&1 && command -v ntfs-3g >/dev/null")
						.c_str()) != 0) {
		skip = "no NTFS image here (mkfs.ntfs and ntfs-3g)";
		return std::string();
	}
	std::FILE *device = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
	char name[64] = {};
	if (device && !std::fgets(name, sizeof(name), device))
		name[0] = 0;
	if (device)
		::pclose(device);
	g_loop_device = std::string(name, std::strcspn(name, "\n"));
	if (g_loop_device.empty()) {
		skip = "no loop device here";
		return std::string();
	}
	EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
	EXPECT_EQ(::chown(image.c_str(), NOBODY, NOBODY), 0);
	set_tmpdir(c.dir + "/fuse");
	return path;
}

// In the child's mount namespace: the loop device the case set up mounted at fuse/ by root's
// ntfs-3g, its files root's, 0755; watched.
bool served_by_root_from_the_loop_device(const Context &c)
{
	const std::string point = c.dir + "/fuse";
	if (std::system(
			("ntfs-3g -o uid=0,gid=0,umask=022 '" + g_loop_device + "' '" + point + "' >/dev/null 2>&1")
				.c_str()) != 0)
		return false;
	g_child_mount = point;
	g_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	return g_watch >= 0 && ::inotify_add_watch(g_watch, point.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
}

// A file of the saver's that another user may write, forged by that user (`plant`) to look like a
// copy a kill left: neither named nor changed.
Case forged_mark_case(const char *name, void (*plant)(const Context &c))
{
	return {name, SaveFailure::NONE, Case::KILLED_IN_THE_COPY, 0,
		[](const Context &c, std::string &skip) {
			if (!is_root()) {
				skip = "a file put there by another user needs root";
				return std::string();
			}
			const std::string path = two_links(c, skip);
			EXPECT_EQ(::chmod(c.dir.c_str(), 01777), 0);
			return path;
		},
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			expect_file(g_planted, PRIVATE, g_planted_mode);
		},
		nullptr, "left its old content", Case::AFTER_A_KILL, nullptr, 1, plant};
}

// `kills` exports of a.kvx (made by `prepare`) killed one after the other, then two whole ones.
Case whole_copy_case(const char *name, int kills, std::string (*prepare)(const Context &c, std::string &skip))
{
	return {name, SaveFailure::NONE, Case::KILLED_IN_THE_COPY, 0, prepare, expect_copies_told,
		[](const Context &c) {
			return "an earlier save of this file that was stopped left its old content in " +
				copy_of_the_old_content(c) +
				"; later stopped saves left what the file held then, which may be cut, in " +
				real_path(c.dir) + "/a.kvx.";
		},
		nullptr, Case::AFTER_A_KILL, nullptr, kills};
}

const Case CASES[] = {

	{"regular", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			write_with_mode(c.dir + "/out.kvx", 0640);
			return c.dir + "/out.kvx";
		},
		[](const Context &c) {
			expect_file(c.dir + "/out.kvx", c.content, 0640);
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"link_to_file", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			write_with_mode(c.dir + "/real.kvx", 0600);
			make_link("real.kvx", c.dir + "/link.kvx");
			return c.dir + "/link.kvx";
		},
		[](const Context &c) {
			EXPECT_EQ(link_of(c.dir + "/link.kvx"), "real.kvx");
			expect_file(c.dir + "/real.kvx", c.content, 0600);
			expect_entries(c.dir, {"link.kvx", "real.kvx"});
		}},
	{"link_chain", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			make_folder(c.dir + "/sub");
			write_with_mode(c.dir + "/sub/real.kvx", 0644);
			make_link("sub/real.kvx", c.dir + "/b.kvx");
			make_link(c.dir + "/b.kvx", c.dir + "/a.kvx");
			return c.dir + "/a.kvx";
		},
		[](const Context &c) {
			EXPECT_EQ(link_of(c.dir + "/a.kvx"), c.dir + "/b.kvx");
			EXPECT_EQ(link_of(c.dir + "/b.kvx"), "sub/real.kvx");
			expect_file(c.dir + "/sub/real.kvx", c.content, 0644);
			expect_entries(c.dir, {"a.kvx", "b.kvx", "sub"});
			expect_entries(c.dir + "/sub", {"real.kvx"});
		}},
	{"dangling_link", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			make_folder(c.dir + "/sub");
			make_link("sub/new.kvx", c.dir + "/link.kvx");
			return c.dir + "/link.kvx";
		},
		[](const Context &c) {
			EXPECT_EQ(link_of(c.dir + "/link.kvx"), "sub/new.kvx");
			EXPECT_EQ(read_text(c.dir + "/sub/new.kvx"), c.content);
			expect_entries(c.dir, {"link.kvx", "sub"});
			expect_entries(c.dir + "/sub", {"new.kvx"});
		}},
	{"device", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return make_device(c.dir + "/null", 3, skip); },
		[](const Context &c) {
			expect_device(c.dir + "/null", 3);
			expect_entries(c.dir, {"null"});
		}},
	// What the reader got is checked by run_save_case, which holds the reading end.
	{"fifo", SaveFailure::NONE, Case::NO_FAULT, 0, make_pipe, expect_pipe},
	{"fifo_without_reader", SaveFailure::NO_READER, Case::NO_FAULT, 0, make_pipe, expect_pipe},
	{"read_only", SaveFailure::DENIED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			write_with_mode(c.dir + "/out.kvx", 0444);
			return c.dir + "/out.kvx";
		},
		[](const Context &c) {
			expect_file(c.dir + "/out.kvx", OLD, 0444);
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"two_links", SaveFailure::NONE, Case::NO_FAULT, 0, two_links,
		[](const Context &c) {
			expect_file(c.dir + "/a.kvx", c.content, 0640);
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			EXPECT_EQ(lstat_of(c.dir + "/a.kvx").st_ino, lstat_of(c.dir + "/b.kvx").st_ino);
			expect_entries(c.dir, {"a.kvx", "b.kvx"});
		}},
	{"two_links_write_fails", SaveFailure::WRITE, Case::NO_FAULT, 100, two_links,
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", OLD, 0640);
			EXPECT_EQ(lstat_of(c.dir + "/a.kvx").st_nlink, 2u);
			expect_entries(c.dir, {"a.kvx", "b.kvx"});
		}},
	{"regular_write_fails", SaveFailure::WRITE, Case::NO_FAULT, 100, old_file, expect_old_file},
	{"long_name", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			const std::string path = c.dir + "/" + std::string(245, 'n') + ".kvx";
			write_with_mode(path, 0644);
			return path;
		},
		[](const Context &c) {
			const std::string name = std::string(245, 'n') + ".kvx";
			expect_file(c.dir + "/" + name, c.content, 0644);
			expect_entries(c.dir, {name});
		}},
	{"full_device", SaveFailure::WRITE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return make_device(c.dir + "/full", 7, skip); },
		[](const Context &c) {
			expect_device(c.dir + "/full", 7);
			expect_entries(c.dir, {"full"});
		}},
	{"missing_folder", SaveFailure::MISSING_FOLDER, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) { return c.dir + "/missing/out.kvx"; },
		[](const Context &c) { expect_entries(c.dir, {}); }},
	{"new_file", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) { return c.dir + "/new.kvx"; },
		[](const Context &c) {
			EXPECT_EQ(read_text(c.dir + "/new.kvx"), c.content);
			expect_entries(c.dir, {"new.kvx"});
		}},
	{"set_id_bits", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			write_with_mode(c.dir + "/out.kvx", 06755);
			return c.dir + "/out.kvx";
		},
		[](const Context &c) {
			expect_file(c.dir + "/out.kvx", c.content, 0755);
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"another_owner", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = c.dir + "/out.kvx";
			write_with_mode(path, 0640);
			if (!is_root() || ::chown(path.c_str(), NOBODY, NOBODY) != 0) {
				skip = "giving a file to another user needs root";
				return std::string();
			}
			if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0) {
				skip = std::string("no extended attributes here: ") + std::strerror(errno);
				return std::string();
			}
			return path;
		},
		[](const Context &c) {
			const std::string path = c.dir + "/out.kvx";
			expect_file(path, c.content, 0640);
			const struct stat st = lstat_of(path);
			EXPECT_EQ(st.st_uid, NOBODY);
			EXPECT_EQ(st.st_gid, NOBODY);
			char note[16] = {};
			EXPECT_EQ(::getxattr(path.c_str(), "user.note", note, sizeof(note)), 4);
			EXPECT_STREQ(note, "kept");
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"link_planted_in_a_shared_folder", SaveFailure::DENIED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			if (!is_root()) {
				skip = "planting a link as another user needs root";
				return std::string();
			}
			const std::string shared = c.dir + "/shared", victim = c.dir + "/victim.kvx";
			EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
			make_folder(shared);
			EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
			write_with_mode(victim, 0644);
			EXPECT_TRUE(
				as_nobody([&] { return ::symlink(victim.c_str(), (shared + "/out.kvx").c_str()) == 0; }));
			return shared + "/out.kvx";
		},
		[](const Context &c) {
			expect_file(c.dir + "/victim.kvx", OLD, 0644);
			expect_entries(c.dir + "/shared", {"out.kvx"});
			expect_entries(c.dir, {"shared", "victim.kvx"});
		},
		not_followed},
	{"pipe_reader_leaves", SaveFailure::WRITE, Case::NO_FAULT, 0, pipe_whose_reader_leaves,
		[](const Context &c) {
			reap_leaving_reader();
			expect_pipe(c);
		}},
	{"close_fails", SaveFailure::WRITE, Case::CLOSE_FAILS, 0, old_file, expect_old_file},
	{"dev_fd_pipe", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			EXPECT_EQ(::pipe(g_dev_fd_pipe), 0);
			EXPECT_GT(::fcntl(g_dev_fd_pipe[0], F_SETPIPE_SZ, 1 << 20), int(c.content.size()));
			return "/dev/fd/" + std::to_string(g_dev_fd_pipe[1]);
		},
		[](const Context &c) {
			::close(g_dev_fd_pipe[1]);
			std::string got;
			char block[4096];
			for (ssize_t n; (n = ::read(g_dev_fd_pipe[0], block, sizeof(block))) > 0;)
				got.append(block, size_t(n));
			::close(g_dev_fd_pipe[0]);
			g_dev_fd_pipe[0] = g_dev_fd_pipe[1] = -1;
			EXPECT_TRUE(got == c.content) << got.size() << " bytes came through the pipe";
			expect_entries(c.dir, {});
		}},
	{"default_access_list_in_the_folder", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			if (::setxattr(
					c.dir.c_str(), "system.posix_acl_default", DEFAULT_LIST, sizeof(DEFAULT_LIST), 0) != 0) {
				skip = std::string("no access lists here: ") + std::strerror(errno);
				return std::string();
			}
			const std::string path = c.dir + "/out.kvx";
			write_with_mode(path, 0640);
			EXPECT_EQ(::removexattr(path.c_str(), "system.posix_acl_access"), 0);
			return path;
		},
		[](const Context &c) {
			const std::string path = c.dir + "/out.kvx";
			expect_file(path, c.content, 0640);
			char list[256];
			EXPECT_LT(::getxattr(path.c_str(), "system.posix_acl_access", list, sizeof(list)), 0)
				<< "the folder's default access list reached the file";
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"link_planted_mid_path", SaveFailure::DENIED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			if (!is_root()) {
				skip = "planting a link as another user needs root";
				return std::string();
			}
			const std::string shared = c.dir + "/shared", victims = c.dir + "/victims";
			EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
			make_folder(shared);
			make_folder(victims);
			EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
			write_with_mode(victims + "/out.kvx", 0644);
			EXPECT_TRUE(
				as_nobody([&] { return ::symlink(victims.c_str(), (shared + "/proj").c_str()) == 0; }));
			return shared + "/proj/out.kvx";
		},
		[](const Context &c) {
			expect_file(c.dir + "/victims/out.kvx", OLD, 0644);
			expect_entries(c.dir + "/victims", {"out.kvx"});
			expect_entries(c.dir + "/shared", {"proj"});
		},
		not_followed},
	// The copy road where the file's own disk has no room for the new content (nobody saves a file
	// of a folder only root may write, so the old content is kept in /tmp): refused before a byte
	// of the file changes.
	{"copy_road_full_disk", SaveFailure::NO_SPACE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string disk = c.dir + "/disk";
			make_folder(disk);
			if (!is_root() || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
				skip = "a small file system needs root";
				return std::string();
			}
			g_mount = disk;
			EXPECT_EQ(::chmod(c.dir.c_str(), 0755), 0);
			EXPECT_EQ(::chmod(disk.c_str(), 0755), 0);
			// Its second link keeps the file where it is; empty, it holds no block the new content
			// could take.
			write_text(disk + "/a.kvx", "");
			EXPECT_EQ(::link((disk + "/a.kvx").c_str(), (disk + "/b.kvx").c_str()), 0);
			EXPECT_EQ(::chown((disk + "/a.kvx").c_str(), NOBODY, NOBODY), 0);
			fill(disk + "/filler");
			set_tmpdir("");
			return disk + "/a.kvx";
		},
		[](const Context &c) {
			EXPECT_EQ(read_text(c.dir + "/disk/b.kvx"), "") << "the file was changed";
			expect_entries(c.dir + "/disk", {"a.kvx", "b.kvx", "filler"});
		},
		nullptr, nullptr, Case::AS_NOBODY},
	// A hard-linked file on a full ext4 whose old content does not fit beside it: kept in /tmp, and
	// the file saved, as `cat >` saves it.
	{"copy_road_no_room_beside", SaveFailure::NONE, Case::NO_FAULT, 0, hard_link_on_a_full_disk,
		[](const Context &c) {
			EXPECT_TRUE(read_text(c.dir + "/mnt/a.kvx") == c.content) << "not saved";
			expect_entries(c.dir + "/mnt", {"a.kvx", "b.kvx", "filler", "lost+found"});
		}},
	// The copy beside a hard-linked file runs out of the user's quota: kept in /tmp, and saved.
	{"copy_road_quota_beside", SaveFailure::NONE, Case::QUOTA_IN_THE_FOLDER, 0,
		[](const Context &c, std::string &skip) {
			set_tmpdir("");
			return two_links(c, skip);
		},
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			expect_entries(c.dir, {"a.kvx", "b.kvx"});
		}},
	// Neither beside it nor in /tmp is there room, nor in memory: refused, naming each place with its
	// reason.
	{"copy_road_no_room_anywhere", SaveFailure::NOT_COPIED, Case::LITTLE_MEMORY, 0, hard_link_on_a_full_disk,
		[](const Context &c) {
			EXPECT_TRUE(read_text(c.dir + "/mnt/b.kvx") == std::string(BIG_OLD, 'o')) << "the file was changed";
			expect_entries(c.dir + "/mnt", {"a.kvx", "b.kvx", "filler", "lost+found"});
		},
		[](const Context &) {
			return std::string("no copy of the old content could be kept, neither beside the file (No space "
							   "left on device) nor in /tmp (No space left on device) nor in memory (it is "
							   "more than the 64 bytes this process may keep there)");
		},
		nullptr, Case::IN_CHILD, small_tmp},
	{"folder_flush_fails", SaveFailure::FOLDER_FLUSH, Case::FOLDER_FLUSH_FAILS, 0, old_file,
		[](const Context &c) {
			expect_file(c.dir + "/out.kvx", c.content, 0644);
			expect_entries(c.dir, {"out.kvx"});
		}},
	{"flush_fails", SaveFailure::WRITE, Case::FLUSH_FAILS, 0,
		[](const Context &c, std::string &) { return c.dir + "/new.kvx"; },
		[](const Context &c) { expect_entries(c.dir, {}); }},
	{"link_loop", SaveFailure::REFUSED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			make_link("loop_b.kvx", c.dir + "/loop_a.kvx");
			make_link("loop_a.kvx", c.dir + "/loop_b.kvx");
			return c.dir + "/loop_a.kvx";
		},
		[](const Context &c) {
			EXPECT_EQ(link_of(c.dir + "/loop_a.kvx"), "loop_b.kvx");
			expect_entries(c.dir, {"loop_a.kvx", "loop_b.kvx"});
		},
		[](const Context &) { return std::string("the links of the path form a loop"); }},
	// A file in a folder no file can be made in: its old content is kept in $TMPDIR, named, before
	// the copy into it begins; the copy and the put-back fail, and the line names that copy.
	{"folder_not_writable_copy_fails", SaveFailure::KEPT, Case::COPY_INTO_FAILS, 0,
		[](const Context &c, std::string &skip) {
			const std::string locked = c.dir + "/locked";
			make_folder(locked);
			make_folder(c.dir + "/tmp");
			write_with_mode(locked + "/out.kvx", 0644);
			if (!set_immutable(locked, true)) {
				skip = std::string("no folder can be made immutable here: ") + std::strerror(errno);
				return std::string();
			}
			g_immutable.push_back(locked);
			set_tmpdir(c.dir + "/tmp");
			return locked + "/out.kvx";
		},
		[](const Context &c) {
			const std::vector<std::string> kept = folder_entries(c.dir + "/tmp");
			ASSERT_EQ(kept.size(), 1u) << "no copy of the old content in $TMPDIR";
			// Told where it is, once: 0400.
			expect_file(c.dir + "/tmp/" + kept[0], OLD, 0400);
			expect_entries(c.dir + "/locked", {"out.kvx"});
		},
		[](const Context &c) { return real_path(c.dir + "/tmp") + "/out.kvx."; }},
	// /dev/fd/N naming a file deleted since it was opened: written as `cat >` writes it.
	{"dev_fd_deleted_file", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			write_with_mode(c.dir + "/gone.kvx", 0644);
			g_deleted = ::open((c.dir + "/gone.kvx").c_str(), O_RDWR | O_CLOEXEC);
			EXPECT_GE(g_deleted, 0) << std::strerror(errno);
			EXPECT_EQ(::unlink((c.dir + "/gone.kvx").c_str()), 0);
			return "/dev/fd/" + std::to_string(g_deleted);
		},
		[](const Context &c) {
			std::string got(c.content.size() + 16, 0);
			const ssize_t n = ::pread(g_deleted, &got[0], got.size(), 0);
			::close(g_deleted);
			g_deleted = -1;
			got.resize(n > 0 ? size_t(n) : 0);
			EXPECT_TRUE(got == c.content) << got.size() << " bytes in the deleted file";
			expect_entries(c.dir, {});
		}},
	// A path through a link whose text makes it longer than one path may be once expanded.
	{"long_link_expansion", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &) {
			const std::string part(100, 'd');
			std::string deep = c.dir + "/d";
			make_folder(deep);
			while (deep.size() < 2600) {
				deep += "/" + part;
				make_folder(deep);
			}
			make_link(deep, c.dir + "/L");
			std::string path = c.dir + "/L";
			while (path.size() < 1800) {
				path += "/" + part;
				make_folder(path);
			}
			g_long_path = path + "/out.kvx";
			return g_long_path;
		},
		[](const Context &c) {
			EXPECT_EQ(read_text(g_long_path), c.content);
			expect_entries(c.dir, {"L", "d"});
		}},
	// FAT ignores case: saving "scene.kvx" over a stored "Scene.KVX" keeps the stored name.
	{"case_only_name_on_fat", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string image = c.dir + "/fat.img", disk = c.dir + "/fat";
			make_folder(disk);
			if (!is_root() ||
				std::system(("truncate -s 8M '" + image + "' && mkfs.vfat '" + image +
					"' >/dev/null 2>&1 && fusefat -o rw+ '" + image + "' '" + disk + "' >/dev/null 2>&1")
								.c_str()) != 0) {
				skip = "no FAT file system could be mounted here (root, mkfs.vfat and fusefat)";
				return std::string();
			}
			g_mount = disk;
			write_text(disk + "/Scene.KVX", OLD);
			return disk + "/scene.kvx";
		},
		[](const Context &c) {
			expect_entries(c.dir + "/fat", {"Scene.KVX"});
			EXPECT_EQ(read_text(c.dir + "/fat/Scene.KVX"), c.content);
		}},
	// A save that succeeded but could not remove the kept copy of a hard-linked file says where it
	// is (and makes it 0400: told).
	{"leftover_after_success", SaveFailure::NONE, Case::REMOVAL_FAILS, 0, two_links,
		[](const Context &c) {
			expect_file(c.dir + "/a.kvx", c.content, 0640);
			expect_kept_beside(c, 0400);
		},
		[](const Context &c) { return real_path(c.dir) + "/a.kvx."; }},
	// The kept copy's temporary folders. $TMPDIR may not be written: the old content is kept in
	// /tmp instead and the save goes on.
	{"tmpdir_not_writable", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			make_folder(c.dir + "/tmp");
			if (path.empty() || !make_immutable(c.dir + "/tmp")) {
				skip += "; no folder can be made immutable here";
				return std::string();
			}
			set_tmpdir(c.dir + "/tmp");
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		}},
	// $TMPDIR has too little room for the old content (though enough for the new): /tmp.
	{"tmpdir_full", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip, std::string(512 * 1024, 'o'));
			const std::string tmp = c.dir + "/tmp";
			make_folder(tmp);
			if (path.empty() || ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=256k") != 0) {
				skip += "; no small file system can be mounted here";
				return std::string();
			}
			g_mount = tmp;
			set_tmpdir(tmp);
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		}},
	// $TMPDIR is full: the content written outside the locked folder goes on in /tmp, and the old
	// content is kept there.
	{"tmpdir_full_for_the_content", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			const std::string tmp = c.dir + "/tmp";
			make_folder(tmp);
			if (path.empty() || ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") != 0) {
				skip += "; no small file system can be mounted here";
				return std::string();
			}
			g_mount = tmp;
			// Filled to the last byte.
			const int fd = ::open((tmp + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
			const char block[4096] = {};
			while (fd >= 0 && ::write(fd, block, sizeof(block)) > 0) {
			}
			EXPECT_EQ(errno, ENOSPC);
			::close(fd);
			set_tmpdir(tmp);
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {"filler"});
		}},
	// Neither $TMPDIR nor /tmp can hold it, nor memory: refused, naming each with its own reason.
	{"tmpdir_and_tmp_cannot_hold_it", SaveFailure::NOT_COPIED, Case::LITTLE_MEMORY, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip, std::string(512 * 1024, 'o'));
			make_folder(c.dir + "/tmp");
			if (path.empty() || !make_immutable(c.dir + "/tmp")) {
				skip += "; no folder can be made immutable here";
				return std::string();
			}
			set_tmpdir(c.dir + "/tmp");
			return path;
		},
		[](const Context &c) {
			expect_file(c.dir + "/locked/out.kvx", std::string(512 * 1024, 'o'), 0644);
			expect_entries(c.dir + "/locked", {"out.kvx"});
			expect_entries(c.dir + "/tmp", {});
		},
		[](const Context &) {
			return std::string("no copy of the old content could be kept, neither in $TMPDIR (Operation not "
							   "permitted) nor in /tmp (No space left on device) nor in memory (it is more "
							   "than the 64 bytes this process may keep there)");
		},
		nullptr, Case::IN_CHILD, small_tmp},
	// $TMPDIR on NTFS without streams (as FAT and exFAT), whose files hold no user attributes, so no
	// copy there could carry its mark and no later save would name it: passed over as one that cannot
	// hold the copy, which /tmp holds.
	{"tmpdir_without_user_attributes", SaveFailure::KEPT, Case::COPY_INTO_FAILS, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			if (path.empty())
				return path;
			std::string why;
			g_mount = mount_file_system("ntfs_without_streams", 16, c.dir, why);
			if (g_mount.empty()) {
				skip = "no NTFS here: " + why;
				return std::string();
			}
			set_tmpdir(g_mount);
			return path;
		},
		[](const Context &c) { expect_entries(c.dir + "/mnt", {}); },
		[](const Context &) { return std::string("the old content is kept in /tmp/out.kvx."); }, nullptr,
		Case::IN_CHILD, fresh_tmp},
	// $TMPDIR reached through a link another user planted in a sticky folder: not followed, even
	// where it leads to a folder the copy could go to; /tmp holds it.
	{"tmpdir_through_a_planted_link", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			if (path.empty())
				return path;
			folders_in_another_users_hands(c, "mine");
			set_tmpdir(c.dir + "/shared/tmp");
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_nothing_made_in_the_watched_folder();
			expect_entries(c.dir + "/mine", {});
		}},
	// $TMPDIR another user owns: passed over the same way.
	{"tmpdir_of_another_user", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			if (path.empty())
				return path;
			folders_in_another_users_hands(c, "theirs");
			set_tmpdir(c.dir + "/theirs");
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_nothing_made_in_the_watched_folder();
			expect_entries(c.dir + "/theirs", {});
		}},
	// A file nobody may write but not read (nobody saves it): refused where overwriting it needs
	// room no reservation covers, saying why and what to do instead, never that it may not be
	// written.
	{"write_only_on_btrfs", SaveFailure::REFUSED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return write_only_on(c, "btrfs", 120, false, skip); },
		expect_write_only_file_unchanged, written_anew, "Permission denied", Case::AS_NOBODY},
	{"write_only_sharing_blocks_on_xfs", SaveFailure::REFUSED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return write_only_on(c, "xfs", 300, true, skip); },
		expect_write_only_file_unchanged, shared_blocks, "Permission denied", Case::AS_NOBODY},
	{"write_only_on_ext3", SaveFailure::NOT_COPIED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return write_only_on(c, "ext3", 16, false, skip); },
		expect_write_only_file_unchanged, no_reservation, "Operation not supported", Case::AS_NOBODY},
	{"write_only_on_ntfs", SaveFailure::NOT_COPIED, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return write_only_on(c, "ntfs", 16, false, skip); },
		expect_write_only_file_unchanged, no_reservation, "Operation not supported", Case::AS_NOBODY},
	// The last truncation of a hard-linked file's new content fails, and so does putting the old
	// back: the file holds all of the new content, and the line says so beside where the old is.
	{"last_truncation_fails", SaveFailure::NOT_COPIED, Case::LAST_TRUNCATION_FAILS, 0, two_links,
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			expect_kept_beside(c, 0400);
		},
		[](const Context &c) {
			return "Input/output error; the file holds all of the new content; the old content is kept in " +
				real_path(c.dir) + "/a.kvx.";
		}},
	// Temporary folders another user may write without the sticky bit: through its group (root's
	// 0775 folder of the group nogroup, the user nobody's own group), through its access list
	// (u:nobody:rwx), or a folder above it that anyone may write (shared/mine, shared a 0777
	// folder). The copy goes to /tmp; nothing is made in the folder.
	{"tmpdir_writable_by_its_group", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return file_with_tmpdir(c, skip, [](const std::string &tmp) {
				EXPECT_EQ(::chown(tmp.c_str(), 0, NOBODY), 0);
				EXPECT_EQ(::chmod(tmp.c_str(), 0775), 0);
			});
		},
		expect_saved_and_tmpdir_untouched},
	{"tmpdir_writable_through_its_access_list", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return file_with_tmpdir(c, skip, [](const std::string &tmp) {
				EXPECT_EQ(::setxattr(tmp.c_str(), "system.posix_acl_access", OTHER_MAY_WRITE,
							  sizeof(OTHER_MAY_WRITE), 0),
					0)
					<< std::strerror(errno);
			});
		},
		expect_saved_and_tmpdir_untouched},
	{"tmpdir_below_a_folder_open_to_all", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			if (path.empty())
				return path;
			make_folder(c.dir + "/shared");
			make_folder(c.dir + "/shared/tmp");
			EXPECT_EQ(::chmod((c.dir + "/shared").c_str(), 0777), 0);
			set_tmpdir(c.dir + "/shared/tmp");
			watch(c.dir + "/shared/tmp");
			return path;
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_nothing_made_in_the_watched_folder();
			expect_entries(c.dir + "/shared/tmp", {});
		}},
	// A $TMPDIR whose mode reads 0775 where its access list lets only its owner and root write
	// (the group's bits are the list's mask) is used: a failed copy leaves the old content there.
	{"tmpdir_only_the_saver_may_write", SaveFailure::KEPT, Case::COPY_INTO_FAILS, 0,
		[](const Context &c, std::string &skip) {
			return file_with_tmpdir(c, skip, [](const std::string &tmp) {
				EXPECT_EQ(::chown(tmp.c_str(), 0, 0), 0);
				set_access_list(tmp, ONLY_ROOT_MAY_WRITE, sizeof(ONLY_ROOT_MAY_WRITE));
				EXPECT_EQ(lstat_of(tmp).st_mode & 0777, 0775u);
			});
		},
		[](const Context &c) { EXPECT_EQ(folder_entries(c.dir + "/tmp").size(), 1u) << "no copy in $TMPDIR"; },
		[](const Context &c) { return real_path(c.dir + "/tmp") + "/out.kvx."; }},
	// A $TMPDIR its group may write, where the group file lists no one else in that group (only the
	// saver, or no one), while a process of another user holds it: who holds a group only the
	// kernel knows, and it does not say. The same through the access list, for a named group or
	// the owning group's entry. Passed over: the copy goes to /tmp, nothing is made there.
	{"tmpdir_of_a_group_listing_only_the_saver", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return tmpdir_another_group_member_writes(c, skip, "root", open_to_others_group);
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		},
		nullptr, MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD, with_the_cases_group_file},
	{"tmpdir_of_a_group_listing_no_one", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return tmpdir_another_group_member_writes(c, skip, "", open_to_others_group);
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		},
		nullptr, MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD, with_the_cases_group_file},
	{"tmpdir_writable_by_a_group_in_its_access_list", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return tmpdir_another_group_member_writes(c, skip, "", [](const std::string &tmp) {
				EXPECT_EQ(::chown(tmp.c_str(), 0, 0), 0);
				set_access_list(tmp, OTHERS_GROUP_MAY_WRITE, sizeof(OTHERS_GROUP_MAY_WRITE));
			});
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		},
		nullptr, MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD, with_the_cases_group_file},
	{"tmpdir_writable_by_the_owning_groups_entry", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return tmpdir_another_group_member_writes(c, skip, "", [](const std::string &tmp) {
				EXPECT_EQ(::chown(tmp.c_str(), 0, OTHERS_GROUP), 0);
				set_access_list(tmp, OWNING_GROUP_MAY_WRITE, sizeof(OWNING_GROUP_MAY_WRITE));
			});
		},
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_entries(c.dir + "/tmp", {});
		},
		nullptr, MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD, with_the_cases_group_file},
	// A $TMPDIR on a disk kept in a file (a loop device) that another user owns, who may empty it:
	// passed over. One kept in a file of the saver's is used: a failed copy leaves the old content
	// there.
	{"tmpdir_on_a_disk_in_another_users_file", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) { return tmpdir_on_a_loop_disk(c, skip, NOBODY); },
		[](const Context &c) {
			expect_saved_in_the_locked_folder(c);
			expect_nothing_made_in_the_watched_folder();
			expect_entries(c.dir + "/mnt", {"lost+found"});
		}},
	{"tmpdir_on_a_disk_in_the_savers_file", SaveFailure::KEPT, Case::COPY_INTO_FAILS, 0,
		[](const Context &c, std::string &skip) { return tmpdir_on_a_loop_disk(c, skip, 0); },
		[](const Context &c) { EXPECT_EQ(folder_entries(c.dir + "/mnt").size(), 2u) << "no copy in $TMPDIR"; },
		[](const Context &c) { return real_path(c.dir + "/mnt") + "/out.kvx."; }},
	// $TMPDIR on a file system another user's program serves: passed over, nothing is made there.
	{"tmpdir_served_by_another_user", SaveFailure::NONE, Case::NO_FAULT, 0, tmpdir_on_another_users_fuse,
		expect_saved_in_the_locked_folder, nullptr, MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD,
		mounted_by_another_user},
	// A FUSE file system that root's program serves from a disk kept in another user's file: held to
	// the rule for that file too.
	{"tmpdir_served_from_a_disk_in_another_users_file", SaveFailure::NONE, Case::NO_FAULT, 0,
		tmpdir_on_a_served_disk_in_another_users_file, expect_saved_in_the_locked_folder, nullptr,
		MADE_IN_THE_WATCHED_FOLDER, Case::IN_CHILD, served_by_root_from_the_loop_device},
	// The same where the server names its file system's source "user_id=0": the user who serves it
	// is the one the kernel writes in the file system's own options, not a text the mounter chose.
	{"tmpdir_served_by_another_user_naming_root", SaveFailure::NONE, Case::NO_FAULT, 0,
		tmpdir_on_another_users_fuse, expect_saved_in_the_locked_folder, nullptr, MADE_IN_THE_WATCHED_FOLDER,
		Case::IN_CHILD,
		[](const Context &c) { return mounted_by_another_user(c) && mount_source_names_root(c); }},
	// A write-only file on NTFS in a folder the saver may write: the scratch is named there (no
	// unnamed files) and removed after the refusal, closed first, so the file system has no open
	// file to hide.
	{"write_only_scratch_removed_on_ntfs", SaveFailure::NOT_COPIED, Case::OPEN_FILE_HIDDEN, 0,
		write_only_in_the_savers_folder_on_ntfs,
		[](const Context &c) {
			expect_write_only_file_unchanged(c);
			expect_entries(c.dir + "/mnt", {"out.kvx"});
		},
		no_reservation, nullptr, Case::AS_NOBODY},
	// Where its removal keeps failing, the scratch is named in the failure.
	{"write_only_scratch_stays_on_ntfs", SaveFailure::NOT_COPIED, Case::REMOVAL_FAILS, 0,
		write_only_in_the_savers_folder_on_ntfs,
		[](const Context &c) {
			expect_write_only_file_unchanged(c);
			const std::vector<std::string> names = folder_entries(c.dir + "/mnt");
			ASSERT_EQ(names.size(), 2u);
			for (const std::string &name : names) {
				if (name != "out.kvx") {
					EXPECT_TRUE(read_text(c.dir + "/mnt/" + name) == c.content) << name;
				}
			}
		},
		[](const Context &c) {
			return "; " + real_path(c.dir) + "/mnt/out.kvx.";
		},
		nullptr, Case::AS_NOBODY},
	// A write-only file whose truncation to the new length fails: it holds all of the new content and
	// after it the end of the old, and the line says so.
	{"write_only_truncation_fails", SaveFailure::NOT_COPIED, Case::LAST_TRUNCATION_FAILS, 0,
		[](const Context &c, std::string &skip) { return write_only_on(c, "ext4", 16, false, skip); },
		[](const Context &c) {
			const std::string old(64 * 1024, 'o');
			EXPECT_TRUE(read_text(c.dir + "/mnt/out.kvx") == c.content + old.substr(c.content.size()))
				<< "not the new content and the end of the old";
		},
		[](const Context &) {
			return std::string(
				"Input/output error; the file holds all of the new content, followed by the end of the old");
		},
		nullptr, Case::AS_NOBODY},
	// The content has to go to memory (nobody may write the folder, $TMPDIR is unset and /tmp is
	// not to be trusted), and is more than the room memory has for it: refused.
	{"content_beyond_its_room_in_memory", SaveFailure::WRITE, Case::LITTLE_MEMORY, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = write_only_on(c, "ext4", 16, false, skip);
			set_tmpdir("");
			return path;
		},
		expect_write_only_file_unchanged, [](const Context &) { return std::string("Cannot allocate memory"); },
		nullptr, Case::AS_NOBODY, tmp_open_to_all},
	// The same where the memory control group's limit (version 1 or 2, whichever has the memory
	// controller here) leaves 64 bytes: refused.
	{"content_beyond_its_control_groups_memory", SaveFailure::WRITE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			if (memory_control_files().empty()) {
				skip = "no memory control group of this process's is found";
				return std::string();
			}
			const std::string path = write_only_on(c, "ext4", 16, false, skip);
			set_tmpdir("");
			return path;
		},
		expect_write_only_file_unchanged, [](const Context &) { return std::string("Cannot allocate memory"); },
		nullptr, Case::AS_NOBODY, little_room_in_the_control_group},
	// Content kept in memory is an unmapped file, which the process's limit on its address space
	// does not count: where the process may map nothing more when the save asks for room, it is
	// still saved, as `cat >` saves it.
	{"content_in_memory_under_an_address_space_limit", SaveFailure::NONE, Case::ADDRESS_SPACE_CAPPED, 0,
		[](const Context &c, std::string &skip) {
			if (!address_space_can_be_capped()) {
				skip = "this build's address space cannot be capped";
				return std::string();
			}
			const std::string path = write_only_on(c, "ext4", 16, false, skip);
			set_tmpdir("");
			return path;
		},
		[](const Context &c) {
			EXPECT_TRUE(read_text(c.dir + "/mnt/out.kvx") == c.content) << "not saved";
		},
		nullptr, nullptr, Case::AS_NOBODY, tmp_open_to_all},
	// No temporary folder can be used ($TMPDIR unset, /tmp open to all without the sticky bit) and
	// the folder may not be written: the old content is kept in memory, with the new, as a plain
	// write would hold it, and the save goes on.
	{"old_content_kept_in_memory", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip);
			set_tmpdir("");
			return path;
		},
		expect_saved_in_the_locked_folder, nullptr, nullptr, Case::IN_CHILD, tmp_open_to_all},
	// The same where memory has no room for the old content either: refused before the content is
	// made, saying what to fix.
	{"no_place_for_the_old_content", SaveFailure::REFUSED, Case::LITTLE_MEMORY, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip, std::string(512 * 1024, 'o'));
			set_tmpdir("");
			return path;
		},
		[](const Context &c) {
			expect_file(c.dir + "/locked/out.kvx", std::string(512 * 1024, 'o'), 0644);
			expect_entries(c.dir + "/locked", {"out.kvx"});
		},
		[](const Context &) {
			return std::string("no copy of the old content could be kept, neither in /tmp (others may write it "
							   "and it is not sticky) nor in memory (it is more than the 64 bytes this "
							   "process may keep there); set $TMPDIR to a folder of your own that no other "
							   "user may write (0700) with room for 512 KiB");
		},
		nullptr, Case::IN_CHILD, tmp_open_to_all},
	// $TMPDIR of the saver's own group (0775: root's here, as a user-private group) is passed over,
	// as any folder its group may write, and /tmp may not hold the copy either (the library's own
	// tests make it read-only; a line's captured output is written there): the copy goes to memory
	// and the save goes on, as `cat >` writes.
	{"tmpdir_of_the_savers_group_and_tmp_unusable", SaveFailure::NONE, Case::NO_FAULT, 0,
		[](const Context &c, std::string &skip) {
			return file_with_tmpdir(c, skip, [](const std::string &tmp) {
				EXPECT_EQ(::chown(tmp.c_str(), 0, 0), 0);
				EXPECT_EQ(::chmod(tmp.c_str(), 0775), 0);
			});
		},
		expect_saved_and_tmpdir_untouched, nullptr, nullptr, Case::IN_CHILD, tmp_open_to_all},
	// The same where memory has no room for the old content: refused, saying which folder to fix and
	// how.
	{"tmpdir_of_the_savers_group_no_room_in_memory", SaveFailure::REFUSED, Case::LITTLE_MEMORY, 0,
		[](const Context &c, std::string &skip) {
			const std::string path = file_in_a_locked_folder(c, skip, std::string(512 * 1024, 'o'));
			make_folder(c.dir + "/tmp");
			EXPECT_EQ(::chmod((c.dir + "/tmp").c_str(), 0775), 0);
			set_tmpdir(c.dir + "/tmp");
			return path;
		},
		[](const Context &c) {
			expect_file(c.dir + "/locked/out.kvx", std::string(512 * 1024, 'o'), 0644);
			expect_entries(c.dir + "/tmp", {});
		},
		[](const Context &c) {
			const std::string tmp = c.dir + "/tmp";
			return "no copy of the old content could be kept, neither in $TMPDIR (its group may write it and it "
				   "is not sticky) nor in /tmp (others may write it and it is not sticky) nor in memory (it is "
				   "more than the 64 "
				   "bytes this process may keep there); make $TMPDIR (" +
				tmp + ") a folder of your own that no other user may write (chmod 0700 " + tmp +
				") with room for 512 KiB, or point $TMPDIR at one";
		},
		nullptr, Case::IN_CHILD, tmp_open_to_all},
	// A save killed as it copies the new content into a hard-linked file leaves the old content
	// beside it; the next save names that copy, and the one after does not name it again.
	{"kept_copy_told_after_a_kill", SaveFailure::NONE, Case::KILLED_IN_THE_COPY, 0, two_links,
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			expect_kept_beside(c, 0400);
		},
		[](const Context &c) {
			return "an earlier save of this file that was stopped left its old content in " + real_path(c.dir) +
				"/a.kvx.";
		},
		nullptr, Case::AFTER_A_KILL},
	// Another user puts a private file of the saver's under the name a copy of a.kvx has, where the
	// kill left one: it is no copy a save made, so it is neither named nor made read-only.
	{"file_under_a_copys_name_not_told", SaveFailure::NONE, Case::KILLED_IN_THE_COPY, 0,
		[](const Context &c, std::string &skip) {
			if (!is_root()) {
				skip = "a file put there by another user needs root";
				return std::string();
			}
			const std::string path = two_links(c, skip);
			EXPECT_EQ(::chmod(c.dir.c_str(), 01777), 0);
			return path;
		},
		[](const Context &c) {
			expect_file(c.dir + "/b.kvx", c.content, 0640);
			expect_file(g_planted, PRIVATE, 0600);
		},
		nullptr, "left its old content", Case::AFTER_A_KILL, nullptr, 1, planted_under_a_copys_name},
	// The same with a file of the saver's that the other user may write (by its mode, or as its
	// group), on which it forged the mark of a whole copy of a.kvx: a copy a save made is no one
	// else's to write.
	forged_mark_case("file_with_a_forged_mark_not_told", planted_with_a_forged_mark_open_to_all),
	forged_mark_case("group_writable_file_with_a_forged_mark_not_told", planted_with_a_forged_mark_open_to_its_group),
	// Exports killed one after the other: the first's copy holds the whole old content, each later
	// one's what the one before left (cut). Neither was told, so the next export names the whole one
	// as the old content first, then as many of the others as it may; the one after names the next
	// ones, none as the old content. Wherever the folder lists the newest first (tmpfs) too.
	whole_copy_case("whole_copy_named_after_2_kills", 2, two_links),
	whole_copy_case("whole_copy_named_after_9_kills", 9, two_links),
	whole_copy_case("whole_copy_named_after_30_kills", 30, two_links),
	whole_copy_case("whole_copy_named_after_9_kills_on_tmpfs", 9, two_links_on_tmpfs),
	whole_copy_case("whole_copy_named_after_30_kills_on_tmpfs", 30, two_links_on_tmpfs),
	// A save killed as it copies into a hard-linked file, then the other link removed: the next save
	// replaces the file and names the copy all the same; the one after does not.
	{"kept_copy_told_by_a_save_that_replaces_the_file", SaveFailure::NONE, Case::KILLED_IN_THE_COPY, 0,
		two_links,
		[](const Context &c) {
			expect_file(c.dir + "/a.kvx", c.content, 0640);
			const std::vector<std::string> copies = copies_beside(c);
			ASSERT_EQ(copies.size(), 1u);
			expect_file(c.dir + "/" + copies[0], OLD, 0400);
			EXPECT_EQ(folder_entries(c.dir).size(), 2u);
		},
		[](const Context &c) {
			return "an earlier save of this file that was stopped left its old content in " + real_path(c.dir) +
				"/a.kvx.";
		},
		nullptr, Case::AFTER_A_KILL, nullptr, 1, second_link_removed},
	// On NTFS (no unnamed files) an export killed as it keeps the old content leaves a copy not yet
	// whole and the new content's scratch, both named: the next export removes both.
	{"killed_copy_and_scratch_removed_on_ntfs", SaveFailure::NONE, Case::KILLED_KEEPING_THE_COPY, 0,
		two_links_on_ntfs,
		[](const Context &) {
			expect_entries(g_mount, {"a.kvx", "b.kvx"});
		},
		nullptr, nullptr, Case::AFTER_A_KILL},
};

// The reading end of a pipe, opened before the export so the writer finds a reader; large enough
// that the writer never waits for it.
struct PipeReader
{
	explicit PipeReader(const std::string &path)
		: _fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
	{
		EXPECT_GE(_fd, 0) << std::strerror(errno);
		if (_fd >= 0)
			_capacity = ::fcntl(_fd, F_SETPIPE_SZ, 1 << 20);
	}
	~PipeReader()
	{
		if (_fd >= 0)
			::close(_fd);
	}
	std::string take()
	{
		std::string got;
		char block[4096];
		ssize_t n;
		while (_fd >= 0 && (n = ::read(_fd, block, sizeof(block))) > 0)
			got.append(block, size_t(n));
		return got;
	}
	int _fd;
	int _capacity = -1;
};

// Writes past `limit` bytes fail with EFBIG (the signal ignored) while it lives.
struct SizeLimit
{
	explicit SizeLimit(rlim_t limit)
	{
		if (!limit)
			return;
		_on = ::getrlimit(RLIMIT_FSIZE, &_old) == 0;
		EXPECT_TRUE(_on);
		struct rlimit small = _old;
		small.rlim_cur = limit;
		_handler = std::signal(SIGXFSZ, SIG_IGN);
		EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
	}
	~SizeLimit()
	{
		if (!_on)
			return;
		::setrlimit(RLIMIT_FSIZE, &_old);
		std::signal(SIGXFSZ, _handler);
	}
	bool _on = false;
	struct rlimit _old = {};
	void (*_handler)(int) = SIG_DFL;
};

int failing_close(int fd)
{
	::close(fd);
	errno = EIO;
	return -1;
}

int failing_fsync(int)
{
	errno = EIO;
	return -1;
}

// The file whose writes COPY_INTO_FAILS fails.
ino_t g_copied_into = 0;

ssize_t failing_copy_into(int fd, const void *data, size_t size, int64_t offset)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino == g_copied_into) {
		errno = EIO;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// Set once the first truncation of the file COPY_INTO_FAILS names to a length failed.
bool g_truncation_failed = false;

int failing_last_truncation(int fd, int64_t length)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino == g_copied_into && (g_truncation_failed || length > 0)) {
		g_truncation_failed = true;
		errno = EIO;
		return -1;
	}
	return ::ftruncate(fd, off_t(length));
}

int failing_partial_removal(int folder, const char *name, int flags)
{
	const size_t n = std::strlen(name);
	if (n > 8 && std::strcmp(name + n - 8, ".partial") == 0) {
		errno = EIO;
		return -1;
	}
	return ::unlinkat(folder, name, flags);
}

// Whether this process holds the file `name` of `folder` open.
bool held_open(int folder, const char *name)
{
	struct stat named, held;
	if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
		return false;
	for (const std::string &fd : folder_entries("/proc/self/fd"))
		if (::stat(("/proc/self/fd/" + fd).c_str(), &held) == 0 && held.st_dev == named.st_dev &&
			held.st_ino == named.st_ino)
			return true;
	return false;
}

int hiding_open_file_removal(int folder, const char *name, int flags)
{
	const size_t n = std::strlen(name);
	if (n > 8 && std::strcmp(name + n - 8, ".partial") == 0 && held_open(folder, name))
		return ::renameat(folder, name, folder, ".fuse_hidden0000000100000001");
	return ::unlinkat(folder, name, flags);
}

int64_t little_memory() { return 64; }

// The room the system gives while the process may map no more than it has mapped (ulimit -v at
// what it uses); lifted after, so the exporter's own allocations go on.
int64_t room_once_no_more_may_be_mapped()
{
	struct rlimit before;
	const uint64_t used = address_space_in_use();
	if (used == 0 || ::getrlimit(RLIMIT_AS, &before) != 0)
		return 0;
	const struct rlimit capped = {rlim_t(used), before.rlim_max};
	if (::setrlimit(RLIMIT_AS, &capped) != 0)
		return 0;
	const int64_t room = safe_save::system_calls().memory_room();
	return ::setrlimit(RLIMIT_AS, &before) == 0 ? room : 0;
}

// The case's folder, as the kernel names it.
std::string g_case_folder;

ssize_t quota_in_the_folder(int fd, const void *data, size_t size, int64_t offset)
{
	char path[PATH_MAX];
	const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
	const std::string unnamed = g_case_folder + "/#";
	if (n > 0 && std::string(path, size_t(n)).compare(0, unnamed.size(), unnamed) == 0) {
		errno = EDQUOT;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

int no_clone(int, int)
{
	errno = EOPNOTSUPP;
	return -1;
}

ssize_t killed_copying_into(int fd, const void *data, size_t size, int64_t offset)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino == g_copied_into)
		::raise(SIGKILL);
	return ::pwrite(fd, data, size, off_t(offset));
}

ssize_t killed_keeping_the_copy(int fd, const void *data, size_t size, int64_t offset)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino != g_copied_into)
		::raise(SIGKILL);
	return ::pwrite(fd, data, size, off_t(offset));
}

// The child's own mounts (a mount namespace of its own, the case's arrangement in it), then the
// user it runs as; false where either could not be had.
bool enter(const Context &c, const Case &k)
{
	if (k.arrange &&
		(::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			!k.arrange(c)))
		return false;
	return k.runner != Case::AS_NOBODY ||
		(::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
			::setresuid(NOBODY, NOBODY, NOBODY) == 0);
}

// Runs the export in a child process, as the case says; true where it reported success, what it
// told in `log`.
bool export_in_child(
	const SaveRoad &road, const std::string &path, const Context &c, const Case &k, std::string &log)
{
	int report[2];
	EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
	// Room for all it tells, so it never waits for this process.
	::fcntl(report[1], F_SETPIPE_SZ, 1 << 20);
	const int code = in_child([&] {
		::close(report[0]);
		if (!enter(c, k))
			return 3;
		std::string told;
		const bool saved = road.export_to(path, told);
		alignas(struct inotify_event) char events[4096];
		if (g_watch >= 0 && ::read(g_watch, events, sizeof(events)) > 0)
			told += MADE_IN_THE_WATCHED_FOLDER +
				std::string(reinterpret_cast<struct inotify_event *>(events)->name);
		if (!g_child_mount.empty())
			::umount2(g_child_mount.c_str(), MNT_DETACH);
		if (::write(report[1], told.data(), told.size()) != ssize_t(told.size()))
			return 4;
		return saved ? 0 : 1;
	});
	::close(report[1]);
	log.clear();
	char block[4096];
	for (ssize_t n; (n = ::read(report[0], block, sizeof(block))) > 0;)
		log.append(block, size_t(n));
	::close(report[0]);
	EXPECT_TRUE(code == 0 || code == 1) << "the export's child answered " << code;
	return code == 0;
}

// The fault of a case, for as long as it lives.
struct Fault
{
	Fault(Case::Fault fault, const SaveRoad &road) : _fault(fault), _road(road)
	{
		if (fault == Case::CLOSE_FAILS && road.fail_close)
			road.fail_close(true);
		else if (fault == Case::CLOSE_FAILS)
			safe_save::calls().close = failing_close;
		else if (fault == Case::FLUSH_FAILS)
			safe_save::calls().fsync = failing_fsync;
		else if (fault == Case::FOLDER_FLUSH_FAILS)
			safe_save::calls().fsync = test_support::fail_folder_flush;
		else if (fault == Case::COPY_INTO_FAILS)
			safe_save::calls().pwrite = failing_copy_into;
		else if (fault == Case::REMOVAL_FAILS)
			safe_save::calls().unlinkat = failing_partial_removal;
		else if (fault == Case::LAST_TRUNCATION_FAILS) {
			g_truncation_failed = false;
			safe_save::calls().ftruncate = failing_last_truncation;
		} else if (fault == Case::OPEN_FILE_HIDDEN)
			safe_save::calls().unlinkat = hiding_open_file_removal;
		else if (fault == Case::LITTLE_MEMORY)
			safe_save::calls().memory_room = little_memory;
		else if (fault == Case::ADDRESS_SPACE_CAPPED)
			safe_save::calls().memory_room = room_once_no_more_may_be_mapped;
		else if (fault == Case::KILLED_IN_THE_COPY) {
			safe_save::calls().clone = no_clone;
			safe_save::calls().pwrite = killed_copying_into;
		} else if (fault == Case::KILLED_KEEPING_THE_COPY) {
			safe_save::calls().clone = no_clone;
			safe_save::calls().pwrite = killed_keeping_the_copy;
		} else if (fault == Case::QUOTA_IN_THE_FOLDER) {
			safe_save::calls().clone = no_clone;
			safe_save::calls().pwrite = quota_in_the_folder;
		}
	}
	~Fault()
	{
		if (_fault == Case::CLOSE_FAILS && _road.fail_close)
			_road.fail_close(false);
		safe_save::calls() = safe_save::system_calls();
	}
	Case::Fault _fault;
	const SaveRoad &_road;
};

} // namespace

std::vector<std::string> save_case_names()
{
	std::vector<std::string> names;
	for (const Case &c : CASES)
		names.push_back(c.name);
	return names;
}

void run_save_case(const std::string &name, const SaveRoad &road)
{
	const Case *found = nullptr;
	for (const Case &c : CASES)
		if (name == c.name)
			found = &c;
	ASSERT_NE(found, nullptr) << name;
	const Case &c = *found;

	ScratchFolder folder;
	// A file system a case mounted goes before its folder.
	struct Unmount
	{
		~Unmount()
		{
			if (!g_mount.empty())
				::umount2(g_mount.c_str(), MNT_DETACH);
			g_mount.clear();
			for (const std::string &path : g_immutable)
				set_immutable(path, false);
			g_immutable.clear();
			restore_environment();
			if (g_watch >= 0)
				::close(g_watch);
			g_watch = -1;
			g_child_mount.clear();
			if (!g_loop_device.empty())
				std::system(("losetup -d '" + g_loop_device + "' >/dev/null 2>&1").c_str());
			g_loop_device.clear();
		}
	} unmount;
	Context context{folder.path(), std::string(), c.kills};
	g_case_folder = real_path(folder.path());
	{
		std::string log;
		const std::string reference = folder / "reference.kvx";
		ASSERT_TRUE(road.export_to(reference, log)) << log;
		context.content = read_text(reference);
		ASSERT_EQ(::unlink(reference.c_str()), 0);
	}
	ASSERT_GT(context.content.size(), 100u) << "the size limit cases need a longer export";

	if (c.fault != Case::NO_FAULT && !road.calls_reachable)
		GTEST_SKIP() << "this exporter's save calls cannot be made to fail from here";
	std::string skip;
	const std::string path = c.prepare(context, skip);
	if (path.empty())
		GTEST_SKIP() << skip;
	if (::testing::Test::HasFailure())
		return;

	if (c.fault == Case::COPY_INTO_FAILS || c.fault == Case::LAST_TRUNCATION_FAILS ||
		c.fault == Case::KILLED_IN_THE_COPY || c.fault == Case::KILLED_KEEPING_THE_COPY) {
		struct stat target;
		ASSERT_EQ(::stat(path.c_str(), &target), 0);
		g_copied_into = target.st_ino;
	}
	std::unique_ptr<PipeReader> reader;
	struct stat st = {};
	if (c.failure == SaveFailure::NONE && ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
		reader.reset(new PipeReader(path));
		ASSERT_GT(reader->_capacity, int(context.content.size()));
	}
	std::string log;
	bool ok;
	if (c.runner == Case::AFTER_A_KILL) {
		for (int kill = 0; kill < c.kills; ++kill) {
			Fault fault(c.fault, road);
			EXPECT_EQ(in_child([&] {
				std::string told;
				road.export_to(path, told);
				return 0;
			}),
				-1)
				<< "the export was not killed";
		}
		if (c.after_the_kills)
			c.after_the_kills(context);
		if (::testing::Test::HasFailure())
			return;
		ok = road.export_to(path, log);
		std::string again;
		EXPECT_TRUE(road.export_to(path, again)) << again;
		if (c.says) {
			const std::string told = c.says(context);
			EXPECT_EQ(again.find(told), std::string::npos) << "told again:\n" << again;
		}
		// What the first export told stays told: a copy named later holds later content.
		EXPECT_EQ(again.find("left its old content"), std::string::npos) << again;
	} else {
		// An export that waits for a pipe nobody reads ends the program rather than hang it.
		::alarm(60);
		SizeLimit limit(c.size_limit);
		Fault fault(c.fault, road);
		ok =
			c.runner == Case::HERE ? road.export_to(path, log) : export_in_child(road, path, context, c, log);
		::alarm(0);
	}
	if (c.failure == SaveFailure::NONE) {
		EXPECT_TRUE(ok) << log;
	} else {
		EXPECT_FALSE(ok) << log;
		const std::string text = road.failure_text(path, c.failure);
		EXPECT_NE(log.find(text), std::string::npos) << "expected \"" << text << "\" in:\n" << log;
	}
	if (c.says) {
		const std::string text = c.says(context);
		EXPECT_NE(log.find(text), std::string::npos) << "expected \"" << text << "\" in:\n" << log;
	}
	if (c.never) {
		EXPECT_EQ(log.find(c.never), std::string::npos) << "expected no \"" << c.never << "\" in:\n" << log;
	}
	if (reader) {
		EXPECT_EQ(reader->take(), context.content);
	}
	c.check(context);
}

} // namespace test_support
