#pragma once

// The stand-in file server (platform/file_server/file_server.py) as a child process serving a
// folder on 127.0.0.1 at a free port, with the fault switches of its --fault option. Its request
// log lets a test see what the client asked for.

#include <string>
#include <sys/types.h>
#include <vector>

namespace gorvane_test {

class StandInFileServer
{
public:
	StandInFileServer(
		const std::string &root, const std::string &log, const std::vector<std::string> &faults = {});
	// Stops the server.
	~StandInFileServer();
	StandInFileServer(const StandInFileServer &) = delete;
	StandInFileServer &operator=(const StandInFileServer &) = delete;

	int port() const { return _port; }
	// The requests served so far, one line each: the type, then the payload's texts or numbers.
	std::vector<std::string> requests() const;

private:
	pid_t _pid = -1;
	int _port = 0;
	std::string _log;
};

} // namespace gorvane_test
