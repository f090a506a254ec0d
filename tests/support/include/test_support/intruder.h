#pragma once

// A thread started from inside a locked section's user code (a backing allocator, a crash
// callback), in a process that had one thread until then: whether it got through the section's
// lock while the section was still open.

#include <atomic>
#include <functional>
#include <thread>

namespace test_support {

class Intruder
{
public:
	// What an intruder answers, as a process's exit code.
	enum Outcome : int
	{
		WAITED = 0,
		NOT_ALONE_AT_THE_START = 1,
		ENTERED_THE_OPEN_SECTION = 2,
		USER_CODE_NOT_RUN = 3,
	};

	// Arms the intruder with what its thread does (enter the section's allocator), runs
	// `open_section`, whose user code calls start_from_user_code, and answers. With `user_code_answers`
	// the user code ends the process with the answer itself (a crash callback, after which the
	// report would exit).
	int run(std::function<void()> enter, const std::function<void()> &open_section,
		bool user_code_answers = false);

	// Once armed: starts the thread and gives it 200 ms to get through while the section is open.
	void start_from_user_code();

private:
	std::function<void()> _enter;
	std::atomic<bool> _armed{false};
	std::atomic<bool> _ran{false};
	std::atomic<bool> _got_through{false};
	bool _got_through_while_open = false;
	bool _user_code_answers = false;
	std::thread _thread;
};

} // namespace test_support
