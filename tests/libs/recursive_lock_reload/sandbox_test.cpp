// A program with a copy of the lock's code, and a host without one, started under a limit or filter
// a sandbox may set: no file may grow (its signal ending the process, or ignored), a filter ends
// the process at memfd_create or refuses it, or refuses one of the two calls a copy makes at its
// load (prctl, gettid). Each starts, loads and unloads the lock's plug-in past glibc's 1,024 keys
// of thread-specific data, taking and leaving a lock through each load, and ends well.

#include "recursive_lock/recursive_lock.h"
#include "test_support/fork_returned.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

// Past glibc's 1,024 keys: a copy that took a key at each load ends the process before.
constexpr const char *SANDBOXED_LOADS = "1030";

enum class Limit
{
	NO_FILE_GROWS,
	NO_FILE_GROWS_SIGNAL_IGNORED,
	MEMFD_CREATE_ENDS_THE_PROCESS,
	MEMFD_CREATE_REFUSED,
	PRCTL_REFUSED,
	GETTID_REFUSED,
};

struct SandboxCase
{
	const char *name;
	Limit limit;
};

// A filter that answers the call numbered `call` with `action` and lets every other call through.
bool filter_call(long call, uint32_t action)
{
#if defined(__x86_64__)
	constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
	constexpr uint32_t ARCH = AUDIT_ARCH_I386;
#endif
	sock_filter steps[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1),
		BPF_STMT(BPF_RET | BPF_K, action),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	const sock_fprog program{sizeof steps / sizeof steps[0], steps};
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
		prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Sets `limit` on the calling process and whatever it starts; true when set.
bool set_limit(Limit limit)
{
	const rlimit no_file_grows{0, 0};
	switch (limit) {
	case Limit::NO_FILE_GROWS: return setrlimit(RLIMIT_FSIZE, &no_file_grows) == 0;
	case Limit::NO_FILE_GROWS_SIGNAL_IGNORED:
		return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &no_file_grows) == 0;
	case Limit::MEMFD_CREATE_ENDS_THE_PROCESS: return filter_call(SYS_memfd_create, SECCOMP_RET_KILL_PROCESS);
	case Limit::MEMFD_CREATE_REFUSED: return filter_call(SYS_memfd_create, SECCOMP_RET_ERRNO | EPERM);
	case Limit::PRCTL_REFUSED: return filter_call(SYS_prctl, SECCOMP_RET_ERRNO | EPERM);
	case Limit::GETTID_REFUSED: return filter_call(SYS_gettid, SECCOMP_RET_ERRNO | EPERM);
	}
	return false;
}

// Starts `program` under `limit`; how it ended, as waitpid tells it (127 in an exit code: it could
// not be started under the limit).
std::string run_under(Limit limit, const char *program)
{
	const pid_t child = test_support::fork_returned(fork);
	if (child == -1)
		return "no fork";
	if (child == 0) {
		if (!set_limit(limit))
			_exit(126);
		execl(program, program, RECURSIVE_LOCK_TEST_PLUGIN, SANDBOXED_LOADS, static_cast<char *>(nullptr));
		_exit(127);
	}
	int status = 0;
	if (waitpid(child, &status, 0) != child)
		return "not waited for";
	if (WIFEXITED(status))
		return WEXITSTATUS(status) == 0 ? "" : "exit code " + std::to_string(WEXITSTATUS(status));
	return WIFSIGNALED(status) ? std::string("ended by signal ") + strsignal(WTERMSIG(status))
							   : "status " + std::to_string(status);
}

class Sandbox : public testing::TestWithParam<SandboxCase>
{};

} // namespace

TEST_P(Sandbox, a_program_and_a_host_with_the_lock_start_load_plugins_and_end_well)
{
	const SandboxCase &c = GetParam();
#ifdef RECURSIVE_LOCK_TSAN
	if (c.limit == Limit::NO_FILE_GROWS)
		GTEST_SKIP() << "the thread sanitizer's runtime writes a file of its own as a program starts";
#endif
	EXPECT_EQ(run_under(c.limit, RECURSIVE_LOCK_SANDBOXED_PROGRAM), "") << "the program with a copy";
	EXPECT_EQ(run_under(c.limit, RECURSIVE_LOCK_SANDBOXED_HOST), "") << "the host without a copy";
}

INSTANTIATE_TEST_SUITE_P(Limits, Sandbox,
	testing::Values(SandboxCase{"no_file_grows", Limit::NO_FILE_GROWS},
		SandboxCase{"no_file_grows_signal_ignored", Limit::NO_FILE_GROWS_SIGNAL_IGNORED},
		SandboxCase{"memfd_create_ends_the_process", Limit::MEMFD_CREATE_ENDS_THE_PROCESS},
		SandboxCase{"memfd_create_refused", Limit::MEMFD_CREATE_REFUSED},
		SandboxCase{"prctl_refused", Limit::PRCTL_REFUSED},
		SandboxCase{"gettid_refused", Limit::GETTID_REFUSED}),
	[](const testing::TestParamInfo<SandboxCase> &info) { return std::string(info.param.name); });
