#pragma once

// Option<T>: a value or nothing. An empty option holds a value-initialised (zero) T; value() of an
// empty option is an assertion.

#include "foundation/error/assert.h"

#include <cstdint>

namespace gorvane {

template <class T> class Option
{
public:
	Option() : _value() {}
	Option(const T &value) : _is_some(1), _value(value) {}

	bool is_some() const { return _is_some != 0; }
	bool is_none() const { return _is_some == 0; }

	T &value()
	{
		GV_ASSERT_MESSAGE(is_some(), "Cannot obtain value from a none Option<T>.");
		return _value;
	}
	const T &value() const
	{
		GV_ASSERT_MESSAGE(is_some(), "Cannot obtain value from a none Option<T>.");
		return _value;
	}

	uint8_t _is_some = 0;
	T _value;
};

} // namespace gorvane
