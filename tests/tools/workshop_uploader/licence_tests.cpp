/*
 * Checks the two ways to answer the licence question, and the end of its prompt. A stream is
 * judged by its first character alone, while the key reader skips other keys until it meets a yes
 * or a no. In both, input that ends without an answer counts as a refusal.
 */
#include "licence.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace workshop_uploader {
namespace {

TEST(Licence, one_character_from_a_stream_decides)
{
	struct Case
	{
		const char *input;
		bool accepted;
	} cases[] = {
		{"y", true},
		{"Y", true},
		{"yes\n", true},
		{"n", false},
		{"\ny", false},
		{"", false},
		{"x", false},
	};
	for (const Case &c : cases) {
		// The size includes the terminator, so an empty text still gives a stream of one byte.
		FILE *input = ::fmemopen(const_cast<char *>(c.input), std::strlen(c.input) + 1, "r");
		ASSERT_NE(input, nullptr);
		if (!*c.input)
			std::fgetc(input); // an empty stream: step over the terminator to reach its end
		EXPECT_EQ(read_answer_from_stream(input), c.accepted) << c.input;
		std::fclose(input);
	}
}

TEST(Licence, keys_are_read_until_a_yes_or_no)
{
	struct Case
	{
		const char *keys;
		bool accepted;
	} cases[] = {
		{"y", true},
		{"abc\nY", true},
		{"zN", false},
		{"n", false},
		{"", false},
		{"qqq", false},
	};
	for (const Case &c : cases) {
		int fds[2];
		ASSERT_EQ(::pipe(fds), 0);
		// The few bytes fit in the pipe, so this can't block without a reader. The write end is
		// closed before the read: "qqq" then meets the end of input instead of waiting forever.
		ASSERT_EQ(::write(fds[1], c.keys, std::strlen(c.keys)), ssize_t(std::strlen(c.keys)));
		::close(fds[1]);
		EXPECT_EQ(read_answer_from_keys(fds[0]), c.accepted) << c.keys;
		::close(fds[0]);
	}
}

TEST(Licence, prompt_ends_with_the_question)
{
	::testing::internal::CaptureStdout();
	print_licence_prompt();
	std::string prompt = ::testing::internal::GetCapturedStdout();
	const std::string last = "including but not limited to Schedule 1 (Modding terms) thereto. (Y/N)?\n";
	// Stops the test on a short prompt, where the subtraction below would wrap around and substr
	// would throw.
	ASSERT_GE(prompt.size(), last.size());
	EXPECT_EQ(prompt.substr(prompt.size() - last.size()), last);
}

} // namespace
} // namespace workshop_uploader
