#pragma once

// What both writers of the intermediate file (the value tree and the streamed text) ask of a
// stream's layout, so the two walk its bytes alike.

#include "foundation/error/assert.h"
#include "kvx_scene/scene_database.h"

#include <cstdint>

namespace gorvane {

// Bytes of one element as its channels lay them out (the stride is not trusted).
inline uint32_t stream_element_size(const Stream &stream)
{
	uint32_t bytes = 0;
	for (const Stream::Channel &channel : stream.channels)
		bytes += channel_type_size(channel.type);
	return bytes;
}

// Floats of one element.
inline uint32_t stream_element_floats(const Stream &stream)
{
	uint32_t floats = 0;
	for (const Stream::Channel &channel : stream.channels)
		floats += channel_type_floats(channel.type);
	return floats;
}

// The walk steps by the channels' sizes, never by the stride; the data must hold them all (a fatal
// assertion).
inline void check_stream_data(const Stream &stream)
{
	const uint64_t needed = uint64_t(stream.size) * stream_element_size(stream);
	GV_ASSERT_MESSAGE(needed <= stream.data.size(), "stream data holds %u bytes, %u elements need %llu",
		stream.data.size(), stream.size, (unsigned long long)needed);
}

} // namespace gorvane
