/*
 * Stands in for fsync: fstat picks out folders, and everything else reaches the real call.
 */
#include "test_support/folder_flush.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

int fail_folder_flush(int fd)
{
	struct stat st;
	if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		errno = EIO;
		return -1;
	}
	return ::fsync(fd);
}

} // namespace test_support
