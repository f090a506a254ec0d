#include "foundation/thread/profiler.h"

#include <microprofile.h>

#include <dlfcn.h>

namespace gorvane {
namespace profiler {

namespace {

// The profiler's state is made at its first token and never given back, not even when its library
// is unloaded: a plug-in that brings the library, loaded and unloaded again and again, would leave
// one state (some 2 MiB) at each unload. Its library stays loaded once a token was made, so every
// later load finds the state made. True when it stays.
bool keep_profiler_loaded()
{
	Dl_info library;
	if (!dladdr(reinterpret_cast<void *>(&MicroProfileGetToken), &library) || !library.dli_fname)
		return false;
	// Found again (one more reference) and kept for the process's life: never closed.
	return dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace

uint64_t make_token(const char *group, const char *name, uint32_t colour)
{
	static const bool kept = keep_profiler_loaded();
	(void)kept;
	return MicroProfileGetToken(group, name, colour, MicroProfileTokenTypeCpu, 0);
}

uint64_t allocator_token(const char *name)
{
	return name ? make_token("Engine", name, ALLOCATOR_COLOUR) : NO_TOKEN;
}

Scope::Scope(uint64_t token) : _token(token), _started(MICROPROFILE_INVALID_TOKEN)
{
	if (_token != NO_TOKEN && MicroProfileEnabled())
		_started = MicroProfileEnterInternal(_token);
}

Scope::~Scope()
{
	if (_started != MICROPROFILE_INVALID_TOKEN)
		MicroProfileLeaveInternal(_token, _started);
}

} // namespace profiler
} // namespace gorvane
