#pragma once

// The scene text streamed into a save the caller planned and opened, then committed: each
// exporter words the outcome in its own texts. The first failure is kept; nothing is committed
// after one.

#include "foundation/io/io_failure.h"
#include "scene_tree_sdk/scene_tree.h"

#include "safe_save/safe_save.h"

namespace gorvane {

class Allocator;

struct SceneTextSaved
{
	// What the text writer refused (nothing committed), or null.
	const char *refused = nullptr;
	// The errno of the save's failed step (safe_save::Save::_failed says which), or 0.
	int error = 0;
	// A failed write or close, with the offset it happened at.
	IoFailure io;

	bool saved() const { return !refused && error == 0; }
};

SceneTextSaved save_scene_text(
	safe_save::Save &save, const scene_tree_sdk::SceneDatabase &database, Allocator &scratch);

} // namespace gorvane
