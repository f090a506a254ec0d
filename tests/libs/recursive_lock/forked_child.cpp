/*
 * Runs a test body in a forked child and carries its text to the parent through a pipe. A child
 * that does not exit with 0 adds a line of its own, so an empty result means success.
 */
#include "forked_child.h"

#include "test_support/fork_returned.h"

#include <sys/wait.h>
#include <unistd.h>

namespace recursive_lock_test {

std::string in_forked_child(const std::function<std::string()> &body) { return in_child_of(fork, body); }

std::string in_child_of(pid_t (*fork_call)(), const std::function<std::string()> &body)
{
	int pipe_ends[2];
	if (pipe(pipe_ends) != 0)
		return "no pipe\n";
	const pid_t child = test_support::fork_returned(fork_call);
	if (child == -1)
		return "no fork\n";
	if (child == 0) {
		close(pipe_ends[0]);
		const std::string text = body();
		for (size_t written = 0; written < text.size();) {
			const ssize_t n = write(pipe_ends[1], text.data() + written, text.size() - written);
			if (n <= 0)
				_exit(2);
			written += size_t(n);
		}
		// Ends without the exit handlers and stdio buffers inherited from the parent.
		_exit(0);
	}
	// While the parent kept its write end open, the read loop would never meet the end of the
	// pipe.
	close(pipe_ends[1]);
	std::string text;
	char chunk[4096];
	for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
		text.append(chunk, size_t(n));
	close(pipe_ends[0]);
	int status = 0;
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		text += "the child did not end well, status " + std::to_string(status) + "\n";
	return text;
}

} // namespace recursive_lock_test
