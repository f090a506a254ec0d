#pragma once

// ReturnCode: the process return code with which a fatal error ends the process. Bits 16 and 17
// carry the upload policy that tells whoever reads the code how the crash report is to be treated.
//  - Crash codes have 0xfa7 in their top 12 bits.
//  - FATAL_ERROR becomes 0xfa718003 with the default policy and 0xfa728003 with the override.
//  - 0 is success and never carries a policy.

#include <cstdint>

namespace gorvane {

struct ReturnCode
{
	static constexpr uint32_t FATAL_ERROR = 0xfa708003u;
	static constexpr uint32_t UPLOAD_POLICY_MASK = 0x30000u;
	static constexpr uint32_t UPLOAD_POLICY_NONE = 0;
	static constexpr uint32_t UPLOAD_POLICY_DEFAULT = 0x10000u;
	static constexpr uint32_t UPLOAD_POLICY_OVERRIDE = 0x20000u;

	// 0 stays 0; any other code gets the default policy.
	static uint32_t with_upload_policy(uint32_t code);
	// 0 stays 0; a code without policy is a failed assertion; while the override is on, crash codes
	// with the default policy get the override policy.
	static uint32_t override_policy(uint32_t code);
	static bool is_crash_code(uint32_t code) { return (code & 0xfff00000u) == 0xfa700000u; }

	// The process-wide policy override (off at load; nothing in the library turns it on).
	static bool policy_override();
	static void set_policy_override(bool on);

	// The code a fatal error ends the process with.
	static uint32_t fatal_exit_code() { return override_policy(with_upload_policy(FATAL_ERROR)); }
};

} // namespace gorvane
