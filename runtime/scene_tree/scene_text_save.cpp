/*
 * Feeds the text writer's blocks into the save and commits once all were accepted.
 */
#include "scene_tree/scene_text_save.h"

#include "scene_tree/scene_text_writer.h"

namespace gorvane {

SceneTextSaved save_scene_text(
	safe_save::Save &save, const scene_tree_sdk::SceneDatabase &database, Allocator &scratch)
{
	SceneTextSaved out;
	uint64_t offset = 0;
	auto sink = [&](const char *data, size_t size) {
		size_t written = 0;
		// With 4096 bytes accepted and 100 of the next block written, the failure is recorded at
		// offset 4196.
		if ((out.error = safe_save::write(save, data, size, &written)) != 0)
			out.io.record(IoFailure::WRITE, out.error, offset + written, uint32_t(size - written), 0);
		offset += size;
		return out.error == 0;
	};
	const char *stopped = write_scene_text(database, sink, scratch);
	// A failed write also makes the writer return a text, so this test comes first.
	if (out.error != 0)
		return out;
	if (stopped) {
		out.refused = stopped;
		return out;
	}
	if ((out.error = safe_save::commit(save)) != 0 && save._failed == safe_save::Step::CLOSE)
		out.io.record(IoFailure::CLOSE, out.error, offset, 0, 0);
	return out;
}

} // namespace gorvane
