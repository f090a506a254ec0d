#pragma once

// Assertion macros. They are always on; a failed one calls error::report_assert with the source
// line, the source file, the condition's text and a message:
//   GV_ASSERT(cond)                  message "Assertion failed"
//   GV_ASSERT_MESSAGE(cond, fmt, ..) message error::format(fmt, ...)
//   GV_ERROR(fmt, ...)               no condition: a branch that must not be reached

#include "foundation/error/error.h"
#include "foundation/error/format.h"

#define GV_ASSERT(condition) \
	do { \
		if (__builtin_expect(!(condition), 0)) \
			::gorvane::error::report_assert(__LINE__, __FILE__, #condition, "Assertion failed"); \
	} while (0)

#define GV_ASSERT_MESSAGE(condition, ...) \
	do { \
		if (__builtin_expect(!(condition), 0)) \
			::gorvane::error::report_assert( \
				__LINE__, __FILE__, #condition, ::gorvane::error::format(__VA_ARGS__)); \
	} while (0)

#define GV_ERROR(...) \
	::gorvane::error::report_assert(__LINE__, __FILE__, nullptr, ::gorvane::error::format(__VA_ARGS__))
