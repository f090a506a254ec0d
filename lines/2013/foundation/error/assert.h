#pragma once

// Checks that are always on. A failed one calls error::report_assert with the source line and
// file, the format "Assertion failed: %s\n\n" followed by the message's own format, the condition
// text and the message's arguments.
//   GV_ASSERT(condition)
//   GV_ASSERT_MESSAGE(condition, "format", arguments...)

#include "foundation/error/error.h"

#define GV_ASSERT(condition) \
	do { \
		if (__builtin_expect(!(condition), 0)) \
			::gorvane::error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", #condition); \
	} while (0)

#define GV_ASSERT_MESSAGE(condition, format, ...) \
	do { \
		if (__builtin_expect(!(condition), 0)) \
			::gorvane::error::report_assert( \
				__LINE__, __FILE__, "Assertion failed: %s\n\n" format, #condition, ##__VA_ARGS__); \
	} while (0)
