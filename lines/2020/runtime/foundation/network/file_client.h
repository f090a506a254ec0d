#pragma once

// The remote file-server client, as far as this library knows it: an interface reached through a
// process-wide pointer. No code of the library makes a client or sets the flag, so file systems
// use the disk.

#include <cstdint>

#include "foundation/collection/shared_ptr.h"

namespace gorvane {

class Allocator;
class InputBuffer;

class FileClient
{
public:
	virtual ~FileClient() {}
	virtual bool exists(const char *path) = 0;
	virtual uint32_t size(const char *path) = 0;
	virtual SharedPtr<InputBuffer> open_input(const char *path, Allocator &allocator) = 0;
};

namespace file_client {

// Read once by each file system at construction.
bool active();
FileClient *global();
void set(FileClient *client, bool active);

// The operations a client does not have: each is the failed assertion "not implemented".
void not_implemented(const char *function);

} // namespace file_client
} // namespace gorvane
