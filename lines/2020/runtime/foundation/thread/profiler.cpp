#include "foundation/thread/profiler.h"

#include <microprofile.h>

namespace gorvane {
namespace profiler {

uint64_t make_token(const char *group, const char *name, uint32_t colour)
{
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
