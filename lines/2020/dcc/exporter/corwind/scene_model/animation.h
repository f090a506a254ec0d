#pragma once

// scene::AnimationTake and scene::Animation: sampled transform curves.
//  - A take covers [start, end] seconds with `sample_count` samples per curve.
//  - An animation is one curve: `times` (seconds from the take's start, one per sample) and a
//    stream with one element per sample ("local_tm", CT_MATRIX4x4, stride 64, for this exporter).

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "scene_model/stream.h"

namespace gorvane {
namespace scene {

struct Animation
{
	explicit Animation(Allocator &a) : node(a), parameter(a), times(a), stream(a) {}
	Animation(Allocator &a, const Animation &other) : Animation(a) { *this = other; }

	DynamicString node;
	// "matrix" for this exporter.
	DynamicString parameter;
	Array<float> times;
	Stream stream;
};

struct AnimationTake
{
	explicit AnimationTake(Allocator &a) : animations(a) {}
	AnimationTake(Allocator &a, const AnimationTake &other) : AnimationTake(a) { *this = other; }

	float start = 0.0f;
	float end = 0.0f;
	uint32_t sample_count = 0;
	Vector<Animation> animations;
};

} // namespace scene
} // namespace gorvane
