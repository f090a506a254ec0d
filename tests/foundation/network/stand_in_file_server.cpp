#include "stand_in_file_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gorvane_test {

StandInFileServer::StandInFileServer(
	const std::string &root, const std::string &log, const std::vector<std::string> &faults)
	: _log(log)
{
	std::vector<std::string> words = {
		"/usr/bin/python3", GV_FILE_SERVER_SCRIPT, "--root", root, "--log", log};
	for (const std::string &f : faults) {
		words.push_back("--fault");
		words.push_back(f);
	}
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(&w[0]);
	argv.push_back(nullptr);

	int out[2];
	if (pipe(out) != 0) {
		ADD_FAILURE() << "pipe";
		return;
	}
	_pid = fork();
	if (_pid == 0) {
		// The server ends with the test, however the test ends.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		dup2(out[1], 1);
		close(out[0]);
		close(out[1]);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	// The first line is "listening on ADDR:PORT". Read until it came or the server ended: a loaded
	// machine may take any time to start the interpreter, and a server that hangs is the test
	// runner's to end.
	std::string line;
	char c = 0;
	for (ssize_t n = 0; c != '\n';) {
		n = read(out[0], &c, 1);
		if (n == 1)
			line += c;
		else if (n == 0 || errno != EINTR)
			break;
	}
	close(out[0]);
	const size_t colon = line.rfind(':');
	if (line.compare(0, 23, "listening on 127.0.0.1:") != 0 || colon == std::string::npos) {
		ADD_FAILURE() << "the stand-in file server did not start: `" << line << "`";
		return;
	}
	_port = std::stoi(line.substr(colon + 1));
}

StandInFileServer::~StandInFileServer()
{
	if (_pid > 0) {
		kill(_pid, SIGTERM);
		waitpid(_pid, nullptr, 0);
	}
}

std::vector<std::string> StandInFileServer::requests() const
{
	std::vector<std::string> lines;
	std::ifstream in(_log);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

} // namespace gorvane_test
