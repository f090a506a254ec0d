#include "licence.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace workshop_uploader {
namespace {

// Puts a terminal into no-echo, one-key mode for a scope; does nothing for other inputs.
class RawKeys {
public:
	explicit RawKeys(int fd) : _fd(fd) {
		if (!::isatty(fd) || ::tcgetattr(fd, &_saved) != 0)
			return;
		termios raw = _saved;
		raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		_active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
	}
	~RawKeys() {
		if (_active)
			::tcsetattr(_fd, TCSANOW, &_saved);
	}
	RawKeys(const RawKeys&) = delete;
	RawKeys& operator=(const RawKeys&) = delete;

private:
	int _fd;
	termios _saved{};
	bool _active = false;
};

}  // namespace

void print_licence_prompt() {
	std::printf(
	    "By uploading you confirm that you have read and agree to the terms of the Example Game End User License "
	    "Agreement\n"
	    "(https://example.com/example-game/eula)\n"
	    "including but not limited to Schedule 1 (Modding terms) thereto. (Y/N)?\n");
	std::fflush(stdout);
}

bool read_answer_from_stream(FILE* input) {
	int c = std::fgetc(input);
	return c == 'y' || c == 'Y';
}

bool read_answer_from_keys(int fd) {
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

}  // namespace workshop_uploader
