#pragma once

// Error<T>: a value, or an error text that says why there is none. No text means the result
// holds a value. value() of an error and error() of a value are failed assertions.

#include "foundation/error/assert.h"

namespace gorvane {

template <class T> class Error
{
public:
	Error(const T &value) : _value(value), _error(nullptr) {}
	Error(const T &value, const char *error) : _value(value), _error(error) {}

	bool is_some() const { return _error == nullptr; }
	bool is_error() const { return _error != nullptr; }
	const T &value() const
	{
		GV_ASSERT_TEXT(is_some(), "gorvane::Error<T>::value", "is_some()",
			"Cannot obtain value from Error<T> with error state: '%s'", _error);
		return _value;
	}
	T &value()
	{
		GV_ASSERT_TEXT(is_some(), "gorvane::Error<T>::value", "is_some()",
			"Cannot obtain value from Error<T> with error state: '%s'", _error);
		return _value;
	}
	const char *error() const
	{
		GV_ASSERT_TEXT(is_error(), "gorvane::Error<T>::error", "is_error()",
			"Cannot obtain error message from Error<T> not in error state.");
		return _error;
	}
	// The held value whether or not there is an error (the value given with the error).
	const T &raw_value() const { return _value; }

private:
	T _value;
	const char *_error;
};

} // namespace gorvane
