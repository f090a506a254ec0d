/*
 * Runs a command with its standard output on a pipe and collects the lines while the caller's pump
 * keeps its own work going. The constructor spawns, pump_until and finish poll the pipe through
 * read, and finish also reaps the child. _status stays -2 until then, which tells the destructor
 * whether to kill and reap.
 */
#include "test_support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace gorvane_test {

namespace {

double now_seconds()
{
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, bool keep_stderr)
{
	int pipe_fds[2];
	// Both ends close on exec; the copy made by dup2 does not, so the child keeps the pipe only as
	// its stdout.
	if (pipe2(pipe_fds, O_CLOEXEC) != 0)
		return;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
	if (!keep_stderr)
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	if (posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
		_pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	// The pipe reports its end only once no write end is open, this one included.
	close(pipe_fds[1]);
	_out = pipe_fds[0];
	// An empty pipe then gives EAGAIN instead of blocking the pump.
	fcntl(_out, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
	if (_pid > 0 && _status == -2) {
		kill(_pid, SIGKILL);
		waitpid(_pid, &_status, 0);
	}
	if (_out >= 0)
		close(_out);
}

bool ChildProcess::read()
{
	if (_out < 0)
		return false;
	char buffer[4096];
	for (;;) {
		ssize_t n = ::read(_out, buffer, sizeof buffer);
		if (n > 0) {
			_partial.append(buffer, size_t(n));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		// EAGAIN means no data for now; end of file or another error closes the pipe below.
		const bool open = n < 0 && errno == EAGAIN;
		size_t end;
		// From "ab\ncd" the line ab goes to _lines and cd waits for its rest.
		while ((end = _partial.find('\n')) != std::string::npos) {
			_lines.push_back(_partial.substr(0, end));
			_partial.erase(0, end + 1);
		}
		if (!open) {
			close(_out);
			_out = -1;
		}
		return open;
	}
}

bool ChildProcess::has_line(const std::string &line) const
{
	for (const std::string &l : _lines) {
		if (l == line)
			return true;
	}
	return false;
}

bool ChildProcess::pump_until(
	const std::function<bool(const std::string &)> &test, const std::function<void()> &pump, double seconds)
{
	const double end = now_seconds() + seconds;
	size_t seen = 0;
	for (;;) {
		const bool open = read();
		// Tested before the exit below, so the last lines of a child that has ended still count.
		for (; seen < _lines.size(); ++seen) {
			if (test(_lines[seen]))
				return true;
		}
		if (!open || now_seconds() > end)
			return false;
		pump();
	}
}

int ChildProcess::finish(const std::function<void()> &pump, double seconds)
{
	if (_pid <= 0)
		return -1;
	const double end = now_seconds() + seconds;
	while (read() && now_seconds() < end)
		pump();
	while (_status == -2) {
		pid_t r = waitpid(_pid, &_status, WNOHANG);
		if (r == _pid)
			break;
		if (now_seconds() > end) {
			kill(_pid, SIGKILL);
			waitpid(_pid, &_status, 0);
			return -1;
		}
		pump();
	}
	// Picks up what the child wrote between the last read and its exit.
	read();
	return WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
}

std::string ChildProcess::output() const
{
	std::string all;
	for (const std::string &l : _lines)
		all += l + "\n";
	return all + _partial;
}

std::vector<std::string> console_client_command(
	unsigned port, const std::vector<std::string> &steps, const char *path)
{
	std::vector<std::string> argv = {"/usr/bin/python3", network_test_dir() + "/console_client.py",
		"ws://127.0.0.1:" + std::to_string(port) + path};
	argv.insert(argv.end(), steps.begin(), steps.end());
	return argv;
}

std::string network_test_dir() { return GV_NETWORK_TEST_DIR; }

} // namespace gorvane_test
