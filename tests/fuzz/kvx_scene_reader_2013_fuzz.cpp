// libFuzzer target for the 2013 scene-database reader: any SJSON text that parses either reads into
// a database or ends in one of the reader's assertions (the value tree's kind checks, or a stream
// refused by name), never a crash, an over-read or an allocation the text does not pay for. What
// was read writes a text that reads back into a database writing the same text.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "kvx_scene/read_scene_database.h"
#include "kvx_scene/write_scene_database.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace gorvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	memory_globals::init();
	error::set_error_mode(error::THROW);
	// The parse warnings would drown the fuzzer's own output; the assertion reports of bad files
	// stay on the standard error stream with it.
	if (!std::freopen("/dev/null", "w", stdout))
		std::abort();
	return 0;
}

namespace {

// The assertions a bad file may end in.
const char *const EXPECTED[] = {
	"Assertion failed: is_integer()\n",
	"Assertion failed: is_string()\n",
	"Assertion failed: is_object() || is_nil()\n",
	"Assertion failed: is_array() || is_nil()\n",
	"stream \"size\"",
	"stream \"stride\"",
	// The writer, for a file that nests a node inside itself.
	"the node hierarchy loops through",
};

bool expected(const char *report)
{
	for (const char *text : EXPECTED) {
		if (std::strstr(report, text))
			return true;
	}
	return false;
}

// The text of the file read into a fresh database; false when reading or writing asserted.
bool read_and_write(const DynamicConfigValue &root, std::string &text)
{
	Allocator &a = *memory_globals::default_allocator();
	try {
		SceneDatabase db(a);
		read_scene_database(db, root);
		DynamicConfigValue tree(a);
		write_scene_database(db, tree);
		StringStream out(a);
		generate_simplified_json(tree, out, false);
		text.assign(out.begin(), out.size());
		return true;
	} catch (const std::runtime_error &e) {
		if (!expected(e.what()))
			std::abort();
		return false;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20))
		return 0;
	Allocator &a = *memory_globals::default_allocator();
	DynamicConfigValue root(a);
	if (!try_parse_simplified_json(reinterpret_cast<const char *>(data), uint32_t(size), root))
		return 0;
	std::string first;
	if (!read_and_write(root, first))
		return 0;
	// Numbers the parser cannot take back (non-finite) end the round trip here.
	if (first.find("inf") != std::string::npos || first.find("nan") != std::string::npos)
		return 0;
	DynamicConfigValue again(a);
	if (!try_parse_simplified_json(first.data(), uint32_t(first.size()), again))
		std::abort();
	std::string second;
	if (!read_and_write(again, second) || second != first)
		std::abort();
	return 0;
}
