#pragma once

// The library's only use of the profiler: timer tokens for allocator locks (group "Engine", the
// allocator's name, colour 0xff0000) and timed scopes around contended lock waits. Nothing here
// starts the profiler or its web server; a scope only records while the profiler already runs.

#include <cstdint>

namespace gorvane {
namespace profiler {

// The token that means "no token".
constexpr uint64_t NO_TOKEN = ~uint64_t(0);
constexpr uint32_t ALLOCATOR_COLOUR = 0xff0000;

// A CPU timer token under `group` and `name` (the texts must outlive the token's use).
uint64_t make_token(const char *group, const char *name, uint32_t colour);
// The token of an allocator's lock: group "Engine", the allocator's name; NO_TOKEN for null.
uint64_t allocator_token(const char *name);

// Times the scope under `token` when the token is set and the profiler runs.
class Scope
{
public:
	explicit Scope(uint64_t token);
	~Scope();
	Scope(const Scope &) = delete;
	Scope &operator=(const Scope &) = delete;

private:
	uint64_t _token;
	uint64_t _started;
};

} // namespace profiler
} // namespace gorvane
