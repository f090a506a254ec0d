/*
 * Decides whether the global new and delete may run on the calling thread, from one process-wide
 * flag and a per-thread count of open scopes.
 */
#include "foundation/memory/override_new.h"

#include "foundation/error/assert.h"

#include <cstdint>

namespace gorvane {

bool assert_on_new_delete = false;

namespace {
// A count rather than a flag, so that leaving an inner scope keeps the outer one in force.
thread_local uint32_t _tls_assert_on_new_delete_disable_count = 0;
}

bool is_new_delete_allowed() { return !assert_on_new_delete || _tls_assert_on_new_delete_disable_count > 0; }

AllowNewDeleteScope::AllowNewDeleteScope() { ++_tls_assert_on_new_delete_disable_count; }

AllowNewDeleteScope::~AllowNewDeleteScope()
{
	GV_ASSERT(_tls_assert_on_new_delete_disable_count > 0);
	--_tls_assert_on_new_delete_disable_count;
}

} // namespace gorvane
