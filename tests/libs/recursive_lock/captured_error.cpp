/*
 * Points descriptor 2 at an in-memory file while a step runs, then restores it and reads the file
 * back, so output that bypasses stdio is caught too.
 */
#include "captured_error.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace recursive_lock_test {

std::string standard_error_of(const std::function<void()> &step)
{
	// A file, not a pipe: a step that writes much does not wait for a reader.
	const int file = memfd_create("captured standard error", MFD_CLOEXEC);
	if (file < 0)
		return "cannot make a file for the standard error\n";
	std::fflush(stderr);
	const int kept = dup(STDERR_FILENO);
	if (kept < 0 || dup2(file, STDERR_FILENO) < 0) {
		close(file);
		return "cannot send the standard error to a file\n";
	}
	step();
	std::fflush(stderr);
	dup2(kept, STDERR_FILENO);
	close(kept);
	std::string text;
	char chunk[4096];
	// Each read starts at the length gathered so far, because the step's writes left the file's
	// own position at their end.
	for (ssize_t n; (n = pread(file, chunk, sizeof chunk, off_t(text.size()))) > 0;)
		text.append(chunk, size_t(n));
	close(file);
	return text;
}

size_t count_of(const std::string &text, const std::string &part)
{
	size_t count = 0;
	// The search resumes past the whole match, so overlaps count once: "aa" is found once in
	// "aaa".
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++count;
	return count;
}

} // namespace recursive_lock_test
