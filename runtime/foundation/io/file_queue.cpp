#include "foundation/io/file_queue.h"

#include "foundation/error/assert.h"
#include "foundation/io/input_buffer.h"

namespace gorvane {

class FileQueue;

namespace {
FileQueue *_global_file_queue = nullptr;
} // namespace

namespace file_queue {

bool exists() { return _global_file_queue != nullptr; }

int64_t read_blocking(SystemFile &file, uint64_t position, void *destination, uint32_t size)
{
	file.set_position(position);
	return file.read(destination, size);
}

void close(SystemFile &file) { file.close(); }

uint32_t read(SystemFile &, uint64_t, void *, uint32_t)
{
	GV_ASSERT(_global_file_queue);
	return 0;
}
int64_t read_result(uint32_t)
{
	GV_ASSERT(_global_file_queue);
	return -1;
}
bool ready(uint32_t)
{
	GV_ASSERT(_global_file_queue);
	return false;
}
void wait(uint32_t) { GV_ASSERT(_global_file_queue); }
void free(uint32_t) { GV_ASSERT(_global_file_queue); }

} // namespace file_queue
} // namespace gorvane
