// libFuzzer target for the 2013 console frames as a peer sends them: the byte stream is cut into
// frames by the reader. Every piece lies inside its frame, hostile headers are refused, a reference
// reader written here agrees on every cut, and what a parsed frame would send on is safe text that
// frames and reads back to the same payload.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace gorvane;

namespace {

constexpr uint32_t MAX_LENGTH = 4096;

uint64_t word(const uint8_t *p)
{
	return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
}

// The format read the plain way, in 64 bits: the frame size, or 0 for "incomplete", or -1 for "refused".
int64_t reference_size(const uint8_t *p, uint64_t n)
{
	if (n < 8)
		return 0;
	const uint64_t length = word(p + 4);
	if (length > MAX_LENGTH)
		return -1;
	if (n < 8 + length)
		return 0;
	if (word(p) == 1 && (length < 4 || word(p + 8) < 4 || word(p + 8) > length))
		return -1;
	return int64_t(8 + length);
}

void check_frame(const char *begin, const console_frame::Frame &f, Allocator &allocator)
{
	const char *end = begin + f.size;
	if (f.text < begin || f.text + f.text_length > end)
		std::abort();
	if (f.has_binary && (f.binary < f.text + f.text_length || f.binary + f.binary_length != end))
		std::abort();
	DynamicConfigValue message(allocator);
	if (!try_parse_simplified_json(f.text, f.text_length, message))
		return;
	console_text::repair_message(message);
	StringStream json(allocator);
	JsonWriter::write(message, json, true);
	Vector<char> safe(allocator);
	console_text::escape_json(json.begin(), json.size(), safe);
	if (!console_text::is_safe(safe.begin(), safe.size()))
		std::abort();
	Vector<char> again(allocator);
	console_frame::build(again, safe.begin(), safe.size(), f.binary, f.binary_length);
	console_frame::Frame g;
	if (console_frame::next(again.begin(), again.size(), 0xFFFFFFFFu, g) != console_frame::Status::COMPLETE ||
		g.size != again.size() || g.binary_length != f.binary_length ||
		(g.binary_length && std::memcmp(g.binary, f.binary, f.binary_length) != 0))
		std::abort();
}

// A failed assertion is a finding: end so that the fuzzer keeps the input.
void abort_on_report(void *) { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	memory_globals::init();
	error::add_crash_callback(abort_on_report, "fuzzing");
	// The parse warnings would drown the fuzzer's own output.
	if (!std::freopen("/dev/null", "w", stdout))
		std::abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static SystemAllocator allocator("console_frame_2013_fuzz");
	const char *bytes = reinterpret_cast<const char *>(data);
	uint64_t at = 0;
	while (at < size) {
		console_frame::Frame f;
		const console_frame::Status s = console_frame::next(bytes + at, uint32_t(size - at), MAX_LENGTH, f);
		const int64_t expected = reference_size(data + at, size - at);
		if ((s == console_frame::Status::INCOMPLETE) != (expected == 0) ||
			(s == console_frame::Status::MALFORMED) != (expected < 0) ||
			(s == console_frame::Status::COMPLETE && int64_t(f.size) != expected))
			std::abort();
		if (s != console_frame::Status::COMPLETE)
			break;
		check_frame(bytes + at, f, allocator);
		at += f.size;
	}
	if (allocator.total_allocated() != 0)
		std::abort();
	return 0;
}
