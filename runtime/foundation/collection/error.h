#pragma once

// Error<T>: the result of an operation that can fail, holding a value or an error text.
// The text is not owned; it usually comes from error::format and stays valid until 16 further
// messages have been formatted. Test is_some()/is_error() first wherever failure is expected:
// value() of an error result is an assertion that carries the error text as its message.

#include "foundation/error/assert.h"

namespace gorvane {

template <class T> class Error
{
public:
	Error(const T &value) : _value(value) {}
	// A failed result; the value is default-made.
	Error(const char *text) : _value(), _error(text) {}

	bool is_some() const { return _error == nullptr; }
	bool is_error() const { return _error != nullptr; }

	T &value()
	{
		GV_ASSERT_MESSAGE(is_some(), "%s", _error);
		return _value;
	}
	const T &value() const
	{
		GV_ASSERT_MESSAGE(is_some(), "%s", _error);
		return _value;
	}

	const char *error() const
	{
		GV_ASSERT_MESSAGE(is_error(), "Cannot obtain eror message from Error<T> not in error state.");
		return _error;
	}

	T _value;
	const char *_error = nullptr;
};

} // namespace gorvane
