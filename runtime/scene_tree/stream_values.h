#pragma once

// Which values of the scene database the intermediate scene file holds, shared by the value-tree
// writer (scene_tree_serialization.h) and the text writer (scene_text_writer.h) so that the two
// cannot drift apart:
//  - a stream's "data" runs element by element through its channels; a named channel type gives
//    its floats (1, 2, 3, 4, 16 or 4), an unnamed one (6-15) none, though its bytes are skipped;
//  - a stream with no elements is left out of its geometry, and so is the index stream at its
//    position;
//  - a stream whose bytes are shorter than size * (its channel sizes) has no "data";
//  - every u32 is printed as the signed 32-bit value with the same bits.

#include "foundation/math/matrix4x4.h"
#include "scene_tree_sdk/scene_tree.h"

#include <cstdint>
#include <cstring>

namespace gorvane {
namespace stream_values {

inline double u32_number(uint32_t v) { return double(int32_t(v)); }

// A skin's all-zero bind matrix is left out (NaN and -0 count as zero).
inline bool has_bind_matrix(const scene_tree_sdk::Skin &skin)
{
	static const Matrix4x4 ZERO = {};
	return not_equal(*reinterpret_cast<const Matrix4x4 *>(skin.bind_matrix), ZERO);
}

// f32 values of one channel value; 0 for the unnamed types.
inline uint32_t channel_float_count(uint32_t type)
{
	switch (type) {
	case scene_tree_sdk::CT_FLOAT1: return 1;
	case scene_tree_sdk::CT_FLOAT2: return 2;
	case scene_tree_sdk::CT_FLOAT3: return 3;
	case scene_tree_sdk::CT_FLOAT4: return 4;
	case scene_tree_sdk::CT_QUATERNION: return 4;
	case scene_tree_sdk::CT_MATRIX4x4: return 16;
	default: return 0;
	}
}

// Bytes one element takes when read channel by channel.
inline uint64_t element_bytes(const scene_tree_sdk::Stream &stream)
{
	uint64_t bytes = 0;
	for (const scene_tree_sdk::Stream::Channel &c : stream.channels)
		bytes += scene_tree_sdk::channel_type_size(c.type);
	return bytes;
}

inline uint64_t element_floats(const scene_tree_sdk::Stream &stream)
{
	uint64_t floats = 0;
	for (const scene_tree_sdk::Stream::Channel &c : stream.channels)
		floats += channel_float_count(c.type);
	return floats;
}

inline bool has_elements(const scene_tree_sdk::Stream &stream) { return stream.size > 0; }

// Whether "data" is read at all: short or missing bytes (a broken filler) get none rather than
// a read past their end.
inline bool data_is_read(const scene_tree_sdk::Stream &stream)
{
	const uint64_t bytes = element_bytes(stream);
	return stream.size != 0 && bytes != 0 && stream.data.size() >= bytes * stream.size;
}

// Calls visit(values, count) for each channel value of a stream whose data is read, in file
// order; stops and returns false as soon as visit does.
template <class Visit> bool visit_data(const scene_tree_sdk::Stream &stream, Visit &&visit)
{
	const uint8_t *at = stream.data.begin();
	for (uint32_t e = 0; e < stream.size; ++e) {
		for (const scene_tree_sdk::Stream::Channel &c : stream.channels) {
			float values[16];
			const uint32_t count = channel_float_count(c.type);
			std::memcpy(values, at, count * sizeof(float));
			if (!visit(static_cast<const float *>(values), count))
				return false;
			at += scene_tree_sdk::channel_type_size(c.type);
		}
	}
	return true;
}

} // namespace stream_values
} // namespace gorvane
