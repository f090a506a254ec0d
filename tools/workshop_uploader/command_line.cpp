/*
 * Holds the two help texts and turns the arguments into Options. The search for --help is separate
 * from the parsing and looks at every argument after the program name, so it also finds one
 * standing where -c or -n would take its value. Parsing stops at the first bad argument and leaves
 * the options stored so far in place, so Options is complete only after a true result.
 */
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

const char kHelp[] =
	"workshop_uploader publishes one mod to the Workshop. It asks you to accept the game's licence\n"
	"agreement, creates the Workshop item on the first run (and writes its id into the item file),\n"
	"then uploads the item's texts, content folder, preview image and tags.\n"
	"\n"
	"The item file (libconfig format) holds, at its top level:\n"
	"\tpreview = \"preview.png\";\t\tPreview image (required).\n"
	"\tcontent = \"content\";\t\t\tContent folder.\n"
	"\ttitle, description, language\t\tTexts.\n"
	"\tvisibility = \"public\";\t\t\"public\", \"friends\" or \"private\".\n"
	"\ttags = [\"Maps\", \"Fun\"];\t\tTags: not empty, no commas, at most 255 characters each.\n"
	"\tapply_for_sanctioned_status = true;\tAsk for a sanction review.\n"
	"\tpublished_id = 2000000001L;\t\tThe item's id; written by the first upload.\n"
	"Relative paths are taken from the item file's folder. The file may be at most 1 MiB.\n"
	"The exit status is 0 when the upload finished, 1 otherwise.\n";

bool asks_for_help(int argc, const char *const *argv)
{
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--help") == 0)
			return true;
	}
	return false;
}

bool parse_command_line(int argc, const char *const *argv, Options &options, std::string &bad)
{
	for (int i = 1; i < argc; ++i) {
		const char *argument = argv[i];
		// Set before the checks, so each early return already names the argument at fault; for a
		// trailing -n that is "-n" itself.
		bad = argument;
		// An empty argument has no second character to switch on; a lone "-" is refused here too.
		if (std::strlen(argument) < 2)
			return false;
		switch (argument[1]) {
		case 'c':
		case 'n':
			if (i + 1 >= argc)
				return false;
			if (argument[1] == 'c') {
				// Stepping over the value keeps it from being read as an option: after "-c -x" the
				// path is "-x" and stdin mode stays off.
				options._config_path = argv[++i];
				options._has_config = true;
			} else {
				options._change_note = argv[++i];
			}
			break;
		case 's': options._skip_content = true; break;
		case 'x': options._answer_from_stdin = true; break;
		default: return false;
		}
	}
	bad.clear();
	return true;
}

} // namespace workshop_uploader
