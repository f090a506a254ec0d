#include "command_line.h"

#include <cstring>

namespace workshop_uploader {

const char kUsage[] =
    "Usage:\n"
    "\t-c <config_file>\t\tPath to item config file.\n"
    "\t-n <change note>\t\tChange note. (Optional).\n"
    "\t-x\t\t\t\t\t\tUse stdin for eula input. Use this if your shell doesn't work with the default method. "
    "(Optional)\n"
    "\t-s\t\t\t\t\t\tSkip content upload. (Optional).\n";

bool parse_command_line(int argc, const char* const* argv, Options& options, std::string& bad) {
	for (int i = 1; i < argc; ++i) {
		const char* argument = argv[i];
		bad = argument;
		if (std::strlen(argument) < 2)
			return false;
		switch (argument[1]) {
		case 'c':
		case 'n':
			if (i + 1 >= argc)
				return false;
			if (argument[1] == 'c') {
				options._config_path = argv[++i];
				options._has_config = true;
			} else {
				options._change_note = argv[++i];
			}
			break;
		case 's':
			options._skip_content = true;
			break;
		case 'x':
			options._answer_from_stdin = true;
			break;
		default:
			return false;
		}
	}
	bad.clear();
	return true;
}

}  // namespace workshop_uploader
