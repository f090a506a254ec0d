// Runs a program as a user would: arguments, standard input, working folder, environment, and
// optionally a limit on the size of the files it writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct RunRequest
{
	std::vector<std::string> _arguments;
	std::string _input;
	std::string _working_folder;
	std::vector<std::pair<std::string, std::string>> _environment; // set over the inherited one
	long _file_size_limit = -1; // bytes; -1 for none
};

struct RunResult
{
	int _exit_code = -1; // -1 when the program did not exit normally
	std::string _output;
	std::string _errors;
};

RunResult run_program(const std::string &program, const RunRequest &request);

} // namespace test_support
