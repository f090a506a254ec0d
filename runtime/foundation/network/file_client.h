#pragma once

// FileClient: the interface of the file-server client, through which a process reads its files
// from a file server instead of the local disk. While a client is installed, every FileSystem made
// without the local-disk mode sends existence tests, sizes, opens for reading and path names to it.
// There is one client per process: FileClient::init makes it (file_client_implementation.h).

#include "foundation/collection/dynamic_string.h"
#include "foundation/io/input_buffer.h"
#include "foundation/memory/auto_ptr.h"

#include <cstdint>

namespace gorvane {

struct FileClientConfig
{
	const char *hosts[8] = {};
	int32_t num_hosts = 0;
	int32_t port = 0;
	const char *hello_extra = nullptr;
	const char *hello_text = nullptr;
	const char *cache_directory = nullptr;
	bool clear_cache = false;
	const char *install_directory = nullptr;
	// Seconds the client waits on the server at any one step (the answer to the upgrade, a reply,
	// room to send a request) before it ends the process naming what it waited for. Finding a host
	// that accepts the connection has no such bound.
	float timeout_seconds = 60.0f;
};

class FileClient
{
public:
	virtual ~FileClient() = default;
	// Null on success, else the error text.
	virtual const char *connect(const FileClientConfig &config) = 0;
	virtual void install(const char *directory) = 0;
	virtual bool exists(const char *path) = 0;
	virtual uint32_t size(const char *path) = 0;
	virtual SharedPtr<InputBuffer> open_input(const char *path, Allocator &a) = 0;
	// The server's name for the file: its address, ':' and the path.
	virtual DynamicString resolved_path(const char *path, Allocator &a) = 0;

	// Connects the process-wide client: false, and no client, when there are no hosts or a hello
	// text is missing; fatal when the server refuses the hello. With an install folder the client
	// installs the server's files there and is shut down again (false). Connecting waits until a
	// host accepts.
	static bool init(const FileClientConfig &config, Allocator &allocator);
	// Destroys the client made by init, if any; afterwards there is none.
	static void shutdown();
	// A client is installed.
	static bool is_active();
	// The installed client, or null.
	static FileClient *instance();
	// Installs (or, with null, removes) the process-wide client; for the client's own start-up.
	static void set_instance(FileClient *client);
};

} // namespace gorvane
