#include "licence.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace workshop_uploader {
namespace {

// The terminal state to put back when a signal ends the program at the question; the handler
// may only touch these.
int g_restore_fd = -1;
termios g_restore_state{};
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// Puts the terminal back, then lets the signal do what it did before (end the program, as a rule).
void restore_and_resignal(int signal_number)
{
	if (g_restore_fd >= 0)
		::tcsetattr(g_restore_fd, TCSANOW, &g_restore_state);
	for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
		if (kEndingSignals[i] == signal_number)
			::sigaction(signal_number, &g_previous[i], nullptr);
	}
	::raise(signal_number);
}

// Puts a terminal into no-echo, one-key mode for a scope; does nothing for other inputs. Ctrl-C,
// a kill or a hang-up while it is active still leaves the terminal with its echo.
class RawKeys
{
public:
	explicit RawKeys(int fd) : _fd(fd)
	{
		if (!::isatty(fd) || ::tcgetattr(fd, &_saved) != 0)
			return;
		g_restore_state = _saved;
		g_restore_fd = fd;
		struct sigaction action
		{};
		action.sa_handler = restore_and_resignal;
		::sigemptyset(&action.sa_mask);
		for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
			::sigaction(kEndingSignals[i], &action, &g_previous[i]);
		termios raw = _saved;
		raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		_active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
	}
	~RawKeys()
	{
		if (g_restore_fd < 0)
			return;
		if (_active)
			::tcsetattr(_fd, TCSANOW, &_saved);
		for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
			::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
		g_restore_fd = -1;
	}
	RawKeys(const RawKeys &) = delete;
	RawKeys &operator=(const RawKeys &) = delete;

private:
	int _fd;
	termios _saved{};
	bool _active = false;
};

} // namespace

void print_licence_prompt()
{
	std::printf("By uploading you confirm that you have read and agree to the terms of the Example Game End "
				"User License "
				"Agreement\n"
				"(https://example.com/example-game/eula)\n"
				"including but not limited to Schedule 1 (Modding terms) thereto. (Y/N)?\n");
	std::fflush(stdout);
}

bool read_answer_from_stream(FILE *input)
{
	int c = std::fgetc(input);
	return c == 'y' || c == 'Y';
}

bool read_answer_from_keys(int fd)
{
	RawKeys raw(fd);
	for (;;) {
		char key = 0;
		ssize_t n = ::read(fd, &key, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		if (key == 'y' || key == 'Y')
			return true;
		if (key == 'n' || key == 'N')
			return false;
	}
}

} // namespace workshop_uploader
