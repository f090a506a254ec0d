/*
 * Runs a test body in a forked child and folds its wait status into one int.
 */
#include "test_support/in_child.h"

#include "test_support/fork_returned.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

int in_child(const std::function<int()> &body, uid_t uid)
{
	// Otherwise the child would inherit unwritten stdio buffers and could print them a second
	// time.
	std::fflush(nullptr);
	const pid_t pid = fork_returned(::fork);
	if (pid == 0) {
		// Groups go first: once the user id is dropped, the process may no longer change them.
		if (uid != uid_t(-1) &&
			(::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
				::setresuid(uid, uid, uid) != 0))
			::_exit(120);
		::_exit(body());
	}
	int status = 0;
	if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
		return -2;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_support
