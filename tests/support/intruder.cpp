#include "test_support/intruder.h"

#include <sys/single_threaded.h>

#include <chrono>
#include <cstdlib>

namespace test_support {

int Intruder::run(
	std::function<void()> enter, const std::function<void()> &open_section, bool user_code_answers)
{
	if (!__libc_single_threaded)
		return NOT_ALONE_AT_THE_START;
	_enter = std::move(enter);
	_user_code_answers = user_code_answers;
	_armed = true;
	open_section();
	if (_thread.joinable())
		_thread.join();
	if (!_ran)
		return USER_CODE_NOT_RUN;
	return _got_through_while_open ? ENTERED_THE_OPEN_SECTION : WAITED;
}

void Intruder::start_from_user_code()
{
	if (!_armed.exchange(false))
		return;
	_ran = true;
	_thread = std::thread([this] {
		_enter();
		_got_through = true;
	});
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
	while (!_got_through && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	_got_through_while_open = _got_through;
	if (_user_code_answers)
		std::_Exit(_got_through_while_open ? ENTERED_THE_OPEN_SECTION : WAITED);
}

} // namespace test_support
