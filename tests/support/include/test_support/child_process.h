#pragma once

// A program run beside a test (a Python console client, a browser), whose standard output the
// test collects line by line while it keeps pumping its own server on the same thread.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace gorvane_test {

class ChildProcess
{
public:
	// Starts argv[0] with the arguments; standard output comes back through read(), standard error
	// goes to the test's own (or nowhere for a chatty program).
	explicit ChildProcess(const std::vector<std::string> &argv, bool keep_stderr = true);
	// Kills the program if it still runs.
	~ChildProcess();
	ChildProcess(const ChildProcess &) = delete;
	ChildProcess &operator=(const ChildProcess &) = delete;

	// Takes what the program wrote so far; true while it may write more.
	bool read();
	// Complete lines written so far.
	const std::vector<std::string> &lines() const { return _lines; }
	bool has_line(const std::string &line) const;
	// Calls pump() between reads until a line satisfies the test, the program ends or the time is
	// over; true when such a line came.
	bool pump_until(const std::function<bool(const std::string &)> &test, const std::function<void()> &pump,
		double seconds);
	// Calls pump() between reads until the program ends or the time is over (then it is killed);
	// the exit code, or -1 when it had to be killed or died of a signal.
	int finish(const std::function<void()> &pump, double seconds);
	// All output, lines joined with newlines (for failure messages).
	std::string output() const;

private:
	pid_t _pid = -1;
	int _out = -1;
	std::string _partial;
	std::vector<std::string> _lines;
	int _status = -2;
};

// The Python console client (console_client.py) against ws://127.0.0.1:port/path with the steps.
std::vector<std::string> console_client_command(
	unsigned port, const std::vector<std::string> &steps, const char *path = "/");

// The folder of this test area's sources (scripts and pages).
std::string network_test_dir();

} // namespace gorvane_test
