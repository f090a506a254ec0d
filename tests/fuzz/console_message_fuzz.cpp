// libFuzzer target for the console server's incoming messages: the first byte chooses a text or a
// binary frame, the rest is the frame. Any bytes end in a message or a refusal (a warning), never
// a crash, a hang or a leak; a binary part lies inside the frame; what is written back out is
// UTF-8, and an object whose text needed no repair reads again with the same receiver key and
// reboot test. (Repair may make two keys alike, and other values, such as the nil of an empty
// header, go out as JSON that is no SJSON document.)

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_message.h"
#include "foundation/network/utf8_text.h"

#include <cstdint>
#include <cstdlib>

using namespace gorvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// Refusals are logged, and logging takes scratch memory from the memory globals.
	memory_globals::init();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 0xFFFFFFFFu)
		return 0;
	const bool binary = data[0] & 1;
	const char *frame = reinterpret_cast<const char *>(data + 1);
	const uint32_t length = uint32_t(size - 1);
	SystemAllocator a;
	{
		DynamicConfigValue message(a);
		Buffer rest;
		const bool ok = binary ? console_message::read_binary(frame, length, message, &rest)
							   : console_message::read_text(frame, length, message);
		if (ok && rest.len && (rest.data <= frame || rest.data + rest.len != frame + length))
			abort();
		if (ok && message.is_object()) {
			StringStream out(a);
			console_message::write_frame(message, rest.data, rest.len, out);
			const uint32_t head = rest.len ? out.size() - rest.len - 1 : out.size();
			if (!utf8_text::is_valid(out.c_str(), head))
				abort();
			StringStream plain(a);
			JsonWriter::write(message, plain, false);
			if (utf8_text::is_valid(plain.c_str(), plain.size())) {
				DynamicConfigValue back(a);
				Buffer back_rest;
				const bool back_ok = rest.len
					? console_message::read_binary(out.c_str(), out.size(), back, &back_rest)
					: console_message::read_text(out.c_str(), out.size(), back);
				if (!back_ok || back_rest.len != rest.len)
					abort();
				if (console_message::type_key(back) != console_message::type_key(message) ||
					console_message::is_reboot(back) != console_message::is_reboot(message))
					abort();
			}
		}
	}
	if (a.total_allocated() != 0)
		abort();
	return 0;
}
