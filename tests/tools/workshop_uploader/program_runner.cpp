/*
 * Runs a program in a child process with pipes for its three standard streams and returns its exit
 * code and output. The parent closes the child's ends, writes the input, closes that pipe to
 * signal its end, collects both outputs and waits last. Waiting before reading could hang, as a
 * child blocked on a full pipe never exits.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace test_support {
namespace {

// Does not return: a failed chdir or execv ends the child with status 127, through _exit, so the
// parent's exit handlers don't run twice.
[[noreturn]] void run_child(
	const std::string &program, const RunRequest &request, int input, int output, int errors)
{
	::dup2(input, STDIN_FILENO);
	::dup2(output, STDOUT_FILENO);
	::dup2(errors, STDERR_FILENO);
	if (!request._working_folder.empty() && ::chdir(request._working_folder.c_str()) != 0)
		::_exit(127);
	::unsetenv("STEAM_STANDIN_FAULTS");
	// Set after the removal above, so a request can still supply that variable itself.
	for (const auto &[name, value] : request._environment)
		::setenv(name.c_str(), value.c_str(), 1);
	if (request._file_size_limit >= 0) {
		::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
		rlimit limit{rlim_t(request._file_size_limit), rlim_t(request._file_size_limit)};
		::setrlimit(RLIMIT_FSIZE, &limit);
	}
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(program.c_str()));
	for (const std::string &argument : request._arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	::execv(program.c_str(), argv.data());
	::_exit(127);
}

void drain(int output, int errors, RunResult &result)
{
	// Both pipes are watched together, so the child can't block on one while the parent waits on
	// the other.
	pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
	std::string *sinks[2] = {&result._output, &result._errors};
	int open = 2;
	while (open > 0) {
		if (::poll(fds, 2, -1) < 0)
			continue;
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buffer[4096];
			// A hang-up can come with data still in the pipe, so the end is taken from read, not
			// from poll.
			ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
			if (n > 0) {
				sinks[i]->append(buffer, size_t(n));
				continue;
			}
			::close(fds[i].fd);
			// poll skips negative descriptors.
			fds[i].fd = -1;
			--open;
		}
	}
}

} // namespace

RunResult run_program(const std::string &program, const RunRequest &request)
{
	int input[2], output[2], errors[2];
	// Without close-on-exec the program would inherit the write end of its own input and never see
	// it end.
	if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	pid_t child = ::fork();
	if (child < 0)
		throw std::runtime_error("fork failed");
	if (child == 0)
		run_child(program, request, input[0], output[1], errors[1]);
	::close(input[0]);
	::close(output[1]);
	::close(errors[1]);
	// The input is small: it fits in the pipe, so writing it first cannot block on a full output.
	::signal(SIGPIPE, SIG_IGN);
	if (!request._input.empty())
		(void)!::write(input[1], request._input.data(), request._input.size());
	::close(input[1]);
	RunResult result;
	drain(output[0], errors[0], result);
	int status = 0;
	::waitpid(child, &status, 0);
	result._exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return result;
}

} // namespace test_support
