#pragma once

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the
// object dies. Symbolic links inside are removed, never followed.

#include <string>

namespace test_support {

class ScratchFolder
{
public:
	// Throws std::runtime_error naming the pattern when the folder cannot be made.
	ScratchFolder();
	~ScratchFolder();
	ScratchFolder(const ScratchFolder &) = delete;
	ScratchFolder &operator=(const ScratchFolder &) = delete;

	const std::string &path() const { return _path; }
	// The folder joined with `name`.
	std::string operator/(const std::string &name) const { return _path + "/" + name; }

private:
	std::string _path;
};

} // namespace test_support
