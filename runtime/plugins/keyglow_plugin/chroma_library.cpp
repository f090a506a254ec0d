/*
 * Opens the Chroma editor library beside the plug-in and fills the table of entry points, giving
 * up at the first name that does not resolve.
 */
#include "chroma_library.h"

#include "device_library.h"

#include <cstdio>

namespace keyglow {

int load_chroma_library(ChromaEntryPoints &entries)
{
	void *library = plugins::open_library_beside_module(
		reinterpret_cast<const void *>(&load_chroma_library), CHROMA_EDITOR_LIBRARY_FILE);
	if (library == nullptr) {
		std::fputs("Failed to load Chroma Editor Library!\r\n", stderr);
		return -1;
	}
// The return leaves load_chroma_library itself; pointers resolved before the missing name stay
// set.
#define CHROMA_RESOLVE(name) \
	if (!plugins::resolve_entry(library, #name, entries.name)) { \
		std::fprintf(stderr, "Failed to find method: %s!\r\n", #name); \
		return -1; \
	}
	CHROMA_ENTRY_POINTS(CHROMA_RESOLVE)
#undef CHROMA_RESOLVE
	std::fputs("Validated all DLL methods [success]\r\n", stdout);
	std::fflush(stdout);
	return 0;
}

} // namespace keyglow
