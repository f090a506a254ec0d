// The licence question on a real terminal (a pseudo-terminal): the keys are read without echo, and
// a signal that ends the program at the question leaves the terminal with its echo back on.
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The uploader started on the slave side of a pseudo-terminal, as its controlling terminal.
class ProgramOnTerminal
{
public:
	explicit ProgramOnTerminal(const std::string &state)
	{
		if (::openpty(&_master, &_slave, nullptr, nullptr, nullptr) != 0)
			return;
		// Read before the program starts: once it runs, it may already have turned the echo off.
		_echo_before_start = echo();
		_pid = ::fork();
		if (_pid == 0) {
			::setsid();
			::ioctl(_slave, TIOCSCTTY, 0);
			::dup2(_slave, 0);
			::dup2(_slave, 1);
			::dup2(_slave, 2);
			::close(_master);
			::setenv("STEAM_STANDIN_DIR", state.c_str(), 1);
			::execl(WORKSHOP_UPLOADER_PROGRAM, WORKSHOP_UPLOADER_PROGRAM, "-c", "absent.cfg",
				static_cast<char *>(nullptr));
			::_exit(127);
		}
	}
	~ProgramOnTerminal()
	{
		if (_pid > 0 && !_reaped) {
			::kill(_pid, SIGKILL);
			::waitpid(_pid, nullptr, 0);
		}
		if (_master >= 0)
			::close(_master);
		if (_slave >= 0)
			::close(_slave);
	}

	bool started() const { return _pid > 0; }
	bool echo_before_start() const { return _echo_before_start; }
	// Reads the terminal's output until `text` appeared or 10 seconds passed.
	bool wait_for_output(const std::string &text)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (_output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
			pollfd p{_master, POLLIN, 0};
			if (::poll(&p, 1, 100) > 0) {
				char block[256];
				ssize_t n = ::read(_master, block, sizeof block);
				if (n > 0)
					_output.append(block, size_t(n));
			}
		}
		return _output.find(text) != std::string::npos;
	}
	// Waits until the terminal's echo is `on` or 10 seconds passed.
	bool wait_for_echo(bool on)
	{
		for (int i = 0; i < 1000; ++i) {
			if (echo() == on)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}
	bool echo() const
	{
		termios state{};
		return ::tcgetattr(_slave, &state) == 0 && (state.c_lflag & ECHO) != 0;
	}
	// The signal that ended the program, or 0.
	int end_with(int signal_number)
	{
		::kill(_pid, signal_number);
		int status = 0;
		::waitpid(_pid, &status, 0);
		_reaped = true;
		return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	}

private:
	int _master = -1;
	int _slave = -1;
	pid_t _pid = -1;
	bool _reaped = false;
	bool _echo_before_start = false;
	std::string _output;
};

TEST(LicenceOnTerminal, a_signal_at_the_question_leaves_the_echo_on)
{
#if defined(__SANITIZE_THREAD__)
	// The thread sanitizer holds a caught signal back until the program's next intercepted call, and
	// a terminal read that blocks is not one: the program would never see the signal.
	GTEST_SKIP() << "signals wait for the next intercepted call under the thread sanitizer";
#endif
	for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
		test_support::ScratchFolder state;
		ProgramOnTerminal program(state.path());
		ASSERT_TRUE(program.started());
		ASSERT_TRUE(program.echo_before_start());
		ASSERT_TRUE(program.wait_for_output("(Y/N)?"));
		ASSERT_TRUE(program.wait_for_echo(false)) << "the question reads keys without echo";
		EXPECT_EQ(program.end_with(signal_number), signal_number);
		EXPECT_TRUE(program.echo()) << "signal " << signal_number;
	}
}

} // namespace
