#pragma once

// A thread started from inside a locked section's user code (a backing allocator, a crash
// callback), in a process that had one thread until then: whether it got through the section's
// lock while the section was still open.

#include <sys/types.h>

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
		// The kernel did not say where the thread sleeps.
		NOT_SEEN = 4,
	};

	// Arms the intruder with what its thread does (enter the section's allocator), runs
	// `open_section`, whose user code calls start_from_user_code, and answers. With `user_code_answers`
	// the user code ends the process with the answer itself (a crash callback, after which the
	// report would exit).
	int run(std::function<void()> enter, const std::function<void()> &open_section,
		bool user_code_answers = false);

	// Once armed: starts the thread and waits until it gets through or sleeps on a lock (the kernel
	// says so) while the section is open.
	void start_from_user_code();

private:
	std::function<void()> _enter;
	std::atomic<bool> _armed{false};
	std::atomic<bool> _ran{false};
	std::atomic<bool> _got_through{false};
	// The thread's id in the kernel, 0 until it is about to enter.
	std::atomic<pid_t> _thread_id{0};
	Outcome _while_open = WAITED;
	bool _user_code_answers = false;
	std::thread _thread;
};

} // namespace test_support
