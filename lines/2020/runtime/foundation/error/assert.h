#pragma once

// Assertion macros, always on. The condition text and the function name are given as the reports
// show them; the message is formatted only when the check fails.
//   GV_ASSERT(ok)                                         condition #ok, message "Assertion failed"
//   GV_ASSERT_TEXT(ok, function, condition, format, ...)  an assertion with its report texts
//   GV_FAIL(function, format, ...)                        a failure without condition ("At" form)
//   GV_FATAL(function, condition, format, ...)            a memory failure (error::report_error_at)

#include "foundation/error/error.h"

#define GV_ASSERT(ok) \
	do { \
		if (__builtin_expect(!(ok), 0)) \
			::gorvane::error::report_assert(__LINE__, __func__, __FILE__, #ok, "Assertion failed"); \
	} while (0)

#define GV_ASSERT_TEXT(ok, function, condition, ...) \
	do { \
		if (__builtin_expect(!(ok), 0)) \
			::gorvane::error::report_assert( \
				__LINE__, function, __FILE__, condition, ::gorvane::error::format(__VA_ARGS__)); \
	} while (0)

#define GV_FAIL(function, ...) \
	::gorvane::error::report_assert( \
		__LINE__, function, __FILE__, nullptr, ::gorvane::error::format(__VA_ARGS__))

#define GV_FATAL(function, condition, ...) \
	::gorvane::error::report_error_at( \
		__LINE__, function, __FILE__, condition, ::gorvane::error::format(__VA_ARGS__))
