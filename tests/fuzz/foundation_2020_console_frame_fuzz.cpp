// libFuzzer target for the 2020 console frames as a peer sends them: the input is a byte stream
// cut into frames by the decoder. Every view lies inside the stream, hostile headers are refused,
// and each frame whose text parses is framed again by the encoder and decodes to the same data.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_frame.h"

using namespace gorvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	memory_globals::init();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static SystemAllocator allocator("console_frame_fuzz");
	const char *bytes = reinterpret_cast<const char *>(data);
	uint64_t at = 0;
	while (at < size) {
		console_frame::View v;
		const console_frame::Status s = console_frame::decode(bytes + at, size - at, 4096, v);
		if (s != console_frame::FRAME)
			break;
		const char *end = bytes + size;
		if (v.frame_size > size - at || v.text < bytes + at || v.text + v.text_size > end ||
			(v.data && (v.data < v.text || v.data + v.data_size > bytes + at + v.frame_size)))
			abort();
		at += v.frame_size;
		DynamicConfigValue message(allocator);
		if (parse_simplified_json({v.text, v.text_size}, message))
			continue;
		Array<char> frame(allocator);
		console_frame::encode(message, v.data, v.data_size, frame);
		console_frame::View again;
		if (console_frame::decode(frame.begin(), frame.size(), console_frame::MAX_FRAME, again) !=
				console_frame::FRAME ||
			again.frame_size != frame.size() || again.data_size != (v.data ? v.data_size : 0) ||
			(again.data_size && std::memcmp(again.data, v.data, v.data_size) != 0))
			abort();
	}
	if (allocator.total_allocated() != 0)
		abort();
	return 0;
}
