/*
 * Creates a uniquely named temporary directory on construction and removes it with everything in
 * it on destruction.
 */
#include "test_support/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace test_support {

ScratchFolder::ScratchFolder()
{
	const char *base = std::getenv("TMPDIR");
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/gv_test_XXXXXX";
	if (!::mkdtemp(pattern.data()))
		throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
	_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
	// Passing an error_code keeps a filesystem error from throwing out of the destructor.
	std::error_code ignored;
	std::filesystem::remove_all(_path, ignored);
}

} // namespace test_support
