// Command line of the uploader. Options are told apart by their second character (the first is
// not examined); "-c" and "-n" take the next argument and a later one replaces an earlier one.
#pragma once

#include <string>

namespace workshop_uploader {

extern const char kUsage[];
// What the program does and the keys of the item file, for --help.
extern const char kHelp[];

struct Options
{
	std::string _config_path;
	std::string _change_note;
	bool _has_config = false;
	bool _answer_from_stdin = false; // -x
	bool _skip_content = false; // -s
};

// True when an argument is "--help" (no option of the table: its second character is '-').
bool asks_for_help(int argc, const char *const *argv);

// Reads argv[1..argc); on an argument that is no option, or an option without its value,
// false with that argument in `bad`.
bool parse_command_line(int argc, const char *const *argv, Options &options, std::string &bad);

} // namespace workshop_uploader
