// Waiting for asynchronous Steam calls. A result arrives only through SteamAPI_RunCallbacks, so
// the waiter pumps it, sleeping between pumps, until the result came or the time is up.
#pragma once

#include "steamworks/steam_api.h"

#include <chrono>
#include <thread>

namespace workshop_uploader {

// The text shown beside a Steam result code.
const char *result_text(int code);

// Long enough for a large content folder to go up; only a call Steam lost runs into it.
constexpr std::chrono::minutes kSteamCallTimeout{30};
constexpr std::chrono::milliseconds kPumpInterval{10};

enum class CallStatus
{
	done,
	io_failure,
	timed_out
};

// The waiter for one asynchronous call of result type T.
template <class T> struct CallbackHandler
{
	T _result{};
	bool _done = false;
	bool _io_failure = false;
	CCallResult<CallbackHandler, T> _call_result;

	void on_result(T *result, bool io_failure)
	{
		_io_failure = io_failure;
		if (!io_failure)
			_result = *result; // on an I/O failure the result holds no valid data
		_done = true;
	}
};

// Pumps until `done` holds or `timeout` has passed; true when it holds.
template <class Done> bool pump_until(Done done, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!done()) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		SteamAPI_RunCallbacks();
		if (!done())
			std::this_thread::sleep_for(kPumpInterval);
	}
	return true;
}

// Waits for `call`; the result lands in `result` when the status is done.
template <class T>
CallStatus await_call(SteamAPICall_t call, T &result, std::chrono::milliseconds timeout = kSteamCallTimeout)
{
	CallbackHandler<T> handler;
	handler._call_result.Set(call, &handler, &CallbackHandler<T>::on_result);
	if (!pump_until([&] { return handler._done; }, timeout))
		return CallStatus::timed_out;
	if (handler._io_failure)
		return CallStatus::io_failure;
	result = handler._result;
	return CallStatus::done;
}

} // namespace workshop_uploader
