/*
 * Checks the per-thread stack of error contexts: how it is made and destroyed, how each kind of
 * entry turns into text, and how the entries are written to a stream or logged to stderr. A test
 * makes the stack on the fixture's allocator, pushes entries and reads them back by index. The
 * stack must exist before it is destroyed and must not exist when it is made; both rules are
 * checked through assertion text.
 */
#include "foundation/error/error_context.h"
#include "foundation/error/outputs.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class ErrorContext2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	void TearDown() override
	{
		// Destroying a missing stack asserts, hence the check. A stack left behind would outlive
		// its allocator and make the next test's creation assert.
		if (error::has_error_context())
			error::destroy_thread_error_context_stack();
		ThrowingAssertions::TearDown();
	}
	CountingAllocator a;
};

// Leaves the value unset; the caller fills the field that belongs to the kind.
ErrorContext entry(const char *name, ErrorContext::Kind kind)
{
	ErrorContext e;
	e.name = name;
	e.kind = kind;
	return e;
}

} // namespace

TEST_F(ErrorContext2013, values_as_text)
{
	error::make_thread_error_context_stack(a);
	Vector<ErrorContext> &stack = *error::thread_error_context();
	ErrorContext n = entry("count", ErrorContext::NUMBER);
	n.number = 255;
	stack.push_back(n);
	n.number = 0;
	stack.push_back(n);
	ErrorContext t = entry("file", ErrorContext::TEXT);
	t.text = "a.txt";
	stack.push_back(t);
	ErrorContext id = entry("id", ErrorContext::ID_STRING_32);
	id.id32 = IdString32("name");
	stack.push_back(id);
	// A kind with no text form gives an empty string, yet its line keeps the name and the space
	// after it.
	ErrorContext odd = entry("odd", ErrorContext::Kind(9));
	stack.push_back(odd);
	// Numbers print in hexadecimal, 255 as 0xff, but zero has no prefix.
	EXPECT_STREQ(error::context_value_text(stack, 0), "0xff");
	EXPECT_STREQ(error::context_value_text(stack, 1), "0");
	EXPECT_STREQ(error::context_value_text(stack, 2), "a.txt");
	EXPECT_STREQ(error::context_value_text(stack, 3), IdString32("name").to_string());
	EXPECT_STREQ(error::context_value_text(stack, 4), "");

	StringStream out(a);
	error::write_error_context(stack, out);
	EXPECT_EQ(std::string(out.begin(), out.size()),
		"count 0xff\ncount 0\nfile a.txt\nid " + std::string(IdString32("name").to_string()) + "\nodd \n");

	testing::internal::CaptureStderr();
	outputs::error_context()->log();
	// The first line takes 21 characters and the next 12 reach "co", which makes 33.
	EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 33), "[Context] count 0xff\n[Context] co");
}

TEST_F(ErrorContext2013, nothing_is_logged_without_a_stack_or_entries_and_making_twice_asserts)
{
	testing::internal::CaptureStderr();
	error::log_error_context();
	error::make_thread_error_context_stack(a);
	error::log_error_context();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(outputs::error_context(), nullptr);
	// The failed second creation leaves the first stack in place, so the destroy below succeeds.
	EXPECT_NE(foundation_2013_test::assertion_text([&] {
		error::make_thread_error_context_stack(a);
	}).find("Assertion failed: !_thread_error_context_stack"),
		std::string::npos);
	error::destroy_thread_error_context_stack();
	EXPECT_FALSE(error::has_error_context());
	EXPECT_EQ(outputs::error_context(), nullptr);
	EXPECT_NE(foundation_2013_test::assertion_text([] {
		error::destroy_thread_error_context_stack();
	}).find("Assertion failed: _thread_error_context_stack"),
		std::string::npos);
}
