#include "forked_child.h"

#include "recursive_lock/recursive_lock.h"

#include <sys/wait.h>
#include <unistd.h>

namespace recursive_lock_test {

std::string in_forked_child(const std::function<std::string()> &body)
{
	int pipe_ends[2];
	if (pipe(pipe_ends) != 0)
		return "no pipe\n";
	const pid_t child = fork();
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
		_exit(0);
	}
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

std::string where_the_thread_id_place_is_unknown(const std::function<std::string()> &body)
{
	return in_forked_child([&] {
		// The record is the process's, shared by every copy of the lock's code: the plug-ins' too.
		// Where the place is not known already (under an emulator), the child runs as it is.
		auto &record =
			const_cast<recursive_lock::detail::ProcessRecord &>(*recursive_lock::detail::process.load());
		const uint32_t offset_and_forks = record.offset_and_forks.load();
		record.offset_and_forks.store(
			offset_and_forks - offset_and_forks % recursive_lock::detail::FORK_UNIT);
		return body();
	});
}

} // namespace recursive_lock_test
