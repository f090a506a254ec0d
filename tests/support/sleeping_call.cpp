#include "test_support/sleeping_call.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

namespace test_support {

namespace {
// Whether `number` is the x86-64 call of that number while this is a 32-bit x86 program: one may run
// under an emulator on a 64-bit kernel (qemu-user, as the 32-bit tests do), whose threads the kernel
// sees in the emulator's own calls.
bool emulator_call(long number, long x86_64_number)
{
#if defined(__i386__)
	return number == x86_64_number;
#else
	(void)number;
	(void)x86_64_number;
	return false;
#endif
}
constexpr long X86_64_FUTEX = 202;
constexpr long X86_64_CONNECT = 42;
constexpr long X86_64_NANOSLEEP = 35;
constexpr long X86_64_CLOCK_NANOSLEEP = 230;
} // namespace

pid_t current_thread_id() { return pid_t(syscall(SYS_gettid)); }

namespace {

// The thread's file `name` below /proc, at most 255 bytes of it; false when it cannot be read.
bool read_task_file(pid_t thread_id, const char *name, char (&text)[256])
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", int(thread_id), name);
	const int file = open(path, O_RDONLY | O_CLOEXEC);
	if (file < 0)
		return false;
	const ssize_t size = read(file, text, sizeof text - 1);
	close(file);
	if (size <= 0)
		return false;
	text[size] = '\0';
	return true;
}

// Whether the thread sleeps (interruptibly or not), by its state in its stat line; the name before
// it is in parentheses and may hold any byte, so the state is read after the last one.
bool sleeps(pid_t thread_id, bool &known)
{
	char text[256];
	known = read_task_file(thread_id, "stat", text);
	const char *name_end = known ? std::strrchr(text, ')') : nullptr;
	known = name_end && name_end[1] == ' ';
	return known && (name_end[2] == 'S' || name_end[2] == 'D');
}

} // namespace

CallState sleeping_call(pid_t thread_id, SleepingCall &call)
{
	// A thread woken from its call but not yet run still shows the call: it must sleep before and
	// after the call is read.
	bool known = false;
	if (!sleeps(thread_id, known))
		return known ? CallState::NOT_ASLEEP : CallState::UNKNOWN;
	char text[256];
	if (!read_task_file(thread_id, "syscall", text))
		return CallState::UNKNOWN;
	// "running", "-1 <sp> <pc>" outside a call, else the number and six arguments.
	SleepingCall read_call;
	uint64_t *a = read_call.arguments;
	const int fields =
		std::sscanf(text, "%ld %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx64,
			&read_call.number, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
	if (fields < 1 || read_call.number < 0)
		return CallState::NOT_ASLEEP;
	if (!sleeps(thread_id, known))
		return known ? CallState::NOT_ASLEEP : CallState::UNKNOWN;
	call = read_call;
	return CallState::ASLEEP;
}

bool wait_until_asleep_in(pid_t thread_id, const std::function<bool(const SleepingCall &)> &matches,
	const std::function<bool()> &stop)
{
	for (;;) {
		SleepingCall call;
		const CallState state = sleeping_call(thread_id, call);
		if (state == CallState::UNKNOWN)
			return false;
		if (state == CallState::ASLEEP && matches(call))
			return true;
		if (stop())
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

bool is_futex_wait(const SleepingCall &call)
{
	const bool futex = call.number == SYS_futex
#ifdef SYS_futex_time64
		|| call.number == SYS_futex_time64
#endif
		|| emulator_call(call.number, X86_64_FUTEX);
	const uint64_t command = call.arguments[1] & FUTEX_CMD_MASK;
	return futex && (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET);
}

bool is_clock_sleep(const SleepingCall &call)
{
	if (call.number == SYS_nanosleep || emulator_call(call.number, X86_64_NANOSLEEP) ||
		emulator_call(call.number, X86_64_CLOCK_NANOSLEEP))
		return true;
#ifdef SYS_clock_nanosleep_time64
	if (call.number == SYS_clock_nanosleep_time64)
		return true;
#endif
	return call.number == SYS_clock_nanosleep;
}

bool is_connect(const SleepingCall &call)
{
#ifdef SYS_connect
	if (call.number == SYS_connect)
		return true;
#endif
	if (emulator_call(call.number, X86_64_CONNECT))
		return true;
#ifdef SYS_socketcall
	// socketcall's first argument names the call; 3 is connect.
	return call.number == SYS_socketcall && call.arguments[0] == 3;
#else
	return false;
#endif
}

} // namespace test_support
