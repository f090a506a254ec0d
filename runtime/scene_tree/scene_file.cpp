/*
 * Opens the file, writes the text in one call, flushes, and turns a buffer failure into a message.
 */
#include "scene_tree/scene_file.h"

#include "foundation/error/format.h"
#include "foundation/io/file_system_interface.h"

namespace gorvane {

const char *write_scene_file(
	IWritableFileSystem &file_system, const char *path, const char *text, uint32_t size, Allocator &allocator)
{
	Error<SharedPtr<OutputBuffer>> opened = file_system.open_output(path, allocator, false);
	// An open failure goes back as the file system worded it; the path is not added here.
	if (opened.is_error())
		return opened.error();
	OutputBuffer &buffer = *opened.value();
	buffer.write(text, size);
	buffer.flush();
	if (const char *failure = buffer.error())
		return error::format("Cannot write `%s`: %s", path, failure);
	return nullptr;
}

} // namespace gorvane
