#pragma once

// What the kernel says a thread of this process sleeps in: a test that must act while another
// thread is blocked (a signal for a blocking call, a thread held at a lock) waits for that state
// instead of guessing it with a pause.

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace test_support {

// A system call a thread sleeps in: its number and arguments, as /proc tells them.
struct SleepingCall
{
	long number = -1;
	uint64_t arguments[6] = {};
};

enum class CallState
{
	ASLEEP,
	// Running, or stopped outside a system call.
	NOT_ASLEEP,
	// The kernel does not say (no /proc, or no such thread).
	UNKNOWN,
};

// The calling thread's id in the kernel.
pid_t current_thread_id();

// Whether thread `thread_id` of this process sleeps in a system call; `call` is filled when it does.
CallState sleeping_call(pid_t thread_id, SleepingCall &call);

// Waits until thread `thread_id` sleeps in a call `matches` accepts (true), or until `stop` answers
// true or the kernel does not say (false). Looks every millisecond, so the waiter leaves its core
// to the others.
bool wait_until_asleep_in(pid_t thread_id, const std::function<bool(const SleepingCall &)> &matches,
	const std::function<bool()> &stop);

// A wait on a futex word (any clock, private or shared).
bool is_futex_wait(const SleepingCall &call);
// A sleep for a time (nanosleep or clock_nanosleep, any clock).
bool is_clock_sleep(const SleepingCall &call);
// A connect() (direct, or through socketcall where the ABI has it).
bool is_connect(const SleepingCall &call);

} // namespace test_support
