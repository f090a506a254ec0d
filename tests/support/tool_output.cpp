/*
 * Runs shell commands and returns what they print. One path feeds input from a temporary file and
 * records test failures itself; the other merges stderr into the output and leaves the exit code
 * to the caller.
 */
#include "test_support/tool_output.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace test_support {

std::string tool_output(const std::string &command, const std::string &input)
{
	char path[] = "/tmp/gv_tool_input_XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0) {
		ADD_FAILURE() << "mkstemp failed";
		return "";
	}
	const bool written = write(fd, input.data(), input.size()) == ssize_t(input.size());
	close(fd);
	EXPECT_TRUE(written);
	// The shell applies the redirection to the last command: in "a | b", b would read the input.
	const std::string line = command + " < " + path;
	FILE *p = popen(line.c_str(), "r");
	std::string out;
	if (p) {
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
			out.append(buffer, n);
		const int status = pclose(p);
		EXPECT_EQ(status, 0) << line;
	} else {
		ADD_FAILURE() << "cannot run " << line;
	}
	unlink(path);
	return out;
}

std::string command_output(const std::string &command, int &exit_code)
{
	std::string output;
	FILE *p = popen((command + " 2>&1").c_str(), "r");
	if (!p) {
		exit_code = -1;
		return output;
	}
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
		output.append(buffer, n);
	const int status = pclose(p);
	// An exit with 3 gives 3; a death by signal or a failed pclose gives -1.
	exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return output;
}

const char *host_sanitizer_options()
{
	// The shell expands this prefix: a=1 already set becomes a=1:detect_leaks=0, while unset or
	// empty leaves just detect_leaks=0.
	return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";
}

} // namespace test_support
