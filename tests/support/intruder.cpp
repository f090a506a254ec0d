#include "test_support/intruder.h"

#include "test_support/sleeping_call.h"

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
	return _while_open;
}

void Intruder::start_from_user_code()
{
	if (!_armed.exchange(false))
		return;
	_ran = true;
	_thread = std::thread([this] {
		_thread_id = current_thread_id();
		_enter();
		_got_through = true;
	});
	while (_thread_id == 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	// A thread held at the section's lock sleeps on its futex word once it has spun; however long
	// load keeps it from getting there, it enters no sooner.
	const bool asleep =
		wait_until_asleep_in(_thread_id, is_futex_wait, [this] { return bool(_got_through); });
	_while_open = _got_through ? ENTERED_THE_OPEN_SECTION : asleep ? WAITED : NOT_SEEN;
	if (_user_code_answers)
		std::_Exit(_while_open);
}

} // namespace test_support
