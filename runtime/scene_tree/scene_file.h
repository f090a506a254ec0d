#pragma once

// Storing the text of an intermediate scene file. The text goes through the file system's output
// buffer; the buffer is flushed and its failure checked before the file is let go, so a full disk
// or a short write fails the save instead of leaving a cut file that looks whole.

#include <cstdint>

namespace gorvane {

class Allocator;
class IWritableFileSystem;

// Writes `size` bytes of `text` as the whole file at `path` (an existing file is truncated).
// Null when every byte reached the file; otherwise an error text naming the path (a formatted
// text: copy it before formatting 16 more).
const char *write_scene_file(IWritableFileSystem &file_system, const char *path, const char *text,
	uint32_t size, Allocator &allocator);

} // namespace gorvane
