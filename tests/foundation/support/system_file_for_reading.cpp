/*
 * Opens a file with system calls and wraps the descriptor and its size.
 */
#include "support/system_file_for_reading.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace gorvane_test {

gorvane::SystemFile open_for_reading(const std::string &path)
{
	const int fd = ::open(path.c_str(), O_RDONLY);
	struct stat st = {};
	// The failure is recorded without stopping: after a failed open the caller gets descriptor -1
	// and size 0.
	if (fd < 0 || ::fstat(fd, &st) != 0)
		ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
	return gorvane::SystemFile(fd, uint64_t(st.st_size));
}

} // namespace gorvane_test
