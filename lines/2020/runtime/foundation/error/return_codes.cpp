/*
 * Puts an upload policy into a return code and, while a process-wide switch is on, replaces the
 * default policy of crash codes with the override.
 */
#include "foundation/error/return_codes.h"

#include <atomic>

#include "foundation/error/error.h"

namespace gorvane {

namespace {
std::atomic<bool> override_on{false};
// The line the report names, fixed so that reports read the same from build to build.
constexpr int OVERRIDE_POLICY_LINE = 65;
} // namespace

uint32_t ReturnCode::with_upload_policy(uint32_t code)
{
	if (code == 0)
		return 0;
	// Clears the override bit first so that a single policy bit remains: 0xfa728003 becomes
	// 0xfa718003.
	return (code & ~UPLOAD_POLICY_OVERRIDE) | UPLOAD_POLICY_DEFAULT;
}

uint32_t ReturnCode::override_policy(uint32_t code)
{
	if (code == 0)
		return 0;
	const uint32_t policy = code & UPLOAD_POLICY_MASK;
	// If the report returns, the code passes through unchanged, since the swap below needs the
	// default policy.
	if (policy == UPLOAD_POLICY_NONE)
		error::report_assert(OVERRIDE_POLICY_LINE, "ReturnCode::override_policy", __FILE__,
			"(type & UPLOAD_POLICY_MASK) != ReturnCode::UPLOAD_POLICY_NONE", "Missing policy in error code.");
	if (policy_override() && is_crash_code(code) && policy == UPLOAD_POLICY_DEFAULT)
		code = (code & ~UPLOAD_POLICY_DEFAULT) | UPLOAD_POLICY_OVERRIDE;
	return code;
}

// Relaxed order is enough because the flag guards no other data.
bool ReturnCode::policy_override() { return override_on.load(std::memory_order_relaxed); }

void ReturnCode::set_policy_override(bool on) { override_on.store(on, std::memory_order_relaxed); }

} // namespace gorvane
