// 64-bit inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "test_support/killed_save.h"

#include "safe_save/safe_save.h"
#include "test_support/in_child.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {

// Inode whose first write kills the process; set before the child starts, so the child's hook sees
// it.
ino_t g_killed_in = 0;

int no_clone(int, int)
{
	// With cloning refused, content must be written through the pwrite hook, where the kill waits.
	errno = EOPNOTSUPP;
	return -1;
}

ssize_t killed_writing_into(int fd, const void *data, size_t size, int64_t offset)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && st.st_ino == g_killed_in)
		::raise(SIGKILL);
	return ::pwrite(fd, data, size, off_t(offset));
}

} // namespace

bool save_killed_in_the_copy(const std::string &path, const std::string &content)
{
	struct stat st;
	// Empty content would give no write to be killed in.
	if (::stat(path.c_str(), &st) != 0 || st.st_nlink < 2 || content.empty())
		return false;
	g_killed_in = st.st_ino;
	return in_child([&] {
		safe_save::calls().clone = no_clone;
		safe_save::calls().pwrite = killed_writing_into;
		safe_save::Save save;
		if (safe_save::plan(path.c_str(), save) == 0 && safe_save::open(save) == 0 &&
			safe_save::write(save, content.data(), content.size()) == 0)
			safe_save::commit(save);
		// Reached only by a child that was not killed; its 0 makes the function answer false.
		return 0;
	}) == -1;
}

} // namespace test_support
