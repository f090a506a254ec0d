#pragma once

// What both writers of the model (the value tree and the streamed text) ask of a stream's bytes
// and of a matrix, so the two give the same file.

#include <cstring>

#include "scene_model/stream.h"

namespace gorvane {
namespace scene {

// A NaN compares unequal to zero, yet a matrix of NaNs carries nothing worth writing.
inline bool has_non_zero(const float (&m)[16])
{
	for (float v : m)
		if (v < 0.0f || v > 0.0f)
			return true;
	return false;
}

// A stream writes its data only when it has elements, at least one float of bytes and a channel
// that holds floats.
inline bool stream_has_data(const Stream &stream)
{
	if (stream.size == 0 || stream.data.size() < sizeof(float))
		return false;
	for (const Stream::Channel &channel : stream.channels)
		if (channel_type_float_count(channel.type) > 0)
			return true;
	return false;
}

// Element by element, channel by channel, each channel's floats to `use` (false stops the walk);
// the walk stops where the next value would lie past the stream's bytes.
template <class Use> void walk_stream_data(const Stream &stream, Use use)
{
	const char *bytes = stream.data.begin();
	const uint64_t available = stream.data.size();
	uint64_t offset = 0;
	for (uint32_t e = 0; e < stream.size; ++e) {
		for (const Stream::Channel &channel : stream.channels) {
			const uint32_t floats = channel_type_float_count(channel.type);
			for (uint32_t f = 0; f < floats; ++f) {
				const uint64_t at = offset + uint64_t(f) * sizeof(float);
				if (at + sizeof(float) > available)
					return;
				float value;
				std::memcpy(&value, bytes + at, sizeof(float));
				if (!use(value))
					return;
			}
			offset += channel_type_size(channel.type);
		}
	}
}

} // namespace scene
} // namespace gorvane
