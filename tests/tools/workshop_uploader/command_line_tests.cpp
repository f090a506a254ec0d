/*
 * Checks how a list of arguments becomes an Options value. The parsing tests go through a local
 * helper that puts a program name in front, so their lists hold what a user types after it. The
 * outcome is the return value, the filled options and the argument named in bad.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace workshop_uploader {
namespace {

bool parse(std::vector<const char *> arguments, Options &options, std::string &bad)
{
	arguments.insert(arguments.begin(), "workshop_uploader");
	return parse_command_line(int(arguments.size()), arguments.data(), options, bad);
}

TEST(CommandLine, options_are_told_apart_by_their_second_character)
{
	Options options;
	std::string bad;
	// The first character may be '-', '/' or '+', and text after the second is ignored: -cx works
	// as -c and takes second.cfg as its value.
	ASSERT_TRUE(parse({"-c", "first.cfg", "/n", "note", "-x", "+s", "-cx", "second.cfg"}, options, bad))
		<< bad;
	EXPECT_TRUE(options._has_config);
	EXPECT_EQ(options._config_path, "second.cfg"); // a later -c replaces an earlier one
	EXPECT_EQ(options._change_note, "note");
	EXPECT_TRUE(options._answer_from_stdin);
	EXPECT_TRUE(options._skip_content);
	EXPECT_TRUE(bad.empty());
}

TEST(CommandLine, no_arguments_leave_the_defaults)
{
	Options options;
	std::string bad;
	ASSERT_TRUE(parse({}, options, bad));
	EXPECT_FALSE(options._has_config);
	EXPECT_FALSE(options._answer_from_stdin || options._skip_content);
}

TEST(CommandLine, bad_arguments_are_named)
{
	struct Case
	{
		std::vector<const char *> arguments;
		const char *bad;
	} cases[] = {
		{{"-q"}, "-q"},
		{{"-x", "config.cfg"}, "config.cfg"},
		{{""}, ""},
		{{"-"}, "-"},
		{{"-x", "-c"}, "-c"}, // a value is missing
		{{"-n"}, "-n"},
	};
	for (const Case &c : cases) {
		Options options;
		// Not empty at the start, so the case with an empty argument proves that bad was set.
		std::string bad = "unset";
		EXPECT_FALSE(parse(c.arguments, options, bad)) << c.bad;
		EXPECT_EQ(bad, c.bad);
	}
}

TEST(CommandLine, usage_text_lists_the_four_options)
{
	std::string usage = kUsage;
	EXPECT_EQ(usage.rfind("Usage:\n\t-c <config_file>\t\tPath to item config file.\n", 0), 0u);
	EXPECT_NE(usage.find("\t-s\t\t\t\t\t\tSkip content upload. (Optional).\n"), std::string::npos);
}

} // namespace
} // namespace workshop_uploader
