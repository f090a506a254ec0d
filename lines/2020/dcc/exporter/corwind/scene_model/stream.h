#pragma once

// scene::Stream: a vertex (or sample) stream. `data` holds `size` elements of `stride` bytes;
// `channels` says what each element holds. A new stream is empty: no data, no channels, size and
// stride 0.
// The copy rules of every record of the model: a plain copy takes the source's allocators; a copy
// made for a container (the (Allocator &, const T &) form) and an assignment build in the
// destination's allocator, and an assignment never shrinks a capacity.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "scene_model/channel_type.h"

namespace gorvane {
namespace scene {

struct Stream
{
	struct Channel
	{
		explicit Channel(Allocator &a) : name(a) {}
		Channel(Allocator &a, const Channel &other) : Channel(a) { *this = other; }

		// "POSITION", "NORMAL", "TEXCOORD", "BLENDWEIGHTS", "local_tm", ...
		DynamicString name;
		// The set number of the semantic.
		uint32_t index = 0;
		uint32_t type = CT_FLOAT1;
	};

	explicit Stream(Allocator &a) : data(a), channels(a) {}
	Stream(Allocator &a, const Stream &other) : Stream(a) { *this = other; }

	Array<char> data;
	Vector<Channel> channels;
	uint32_t size = 0;
	uint32_t stride = 0;
};

} // namespace scene
} // namespace gorvane
