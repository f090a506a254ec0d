#pragma once

// The guard on the global operator new and delete. While assert_on_new_delete is set, the global
// operators assert ("Don't use new!" / "Don't use delete!") unless the calling thread is inside an
// AllowNewDeleteScope. The operators themselves are installed only by a deliverable that includes
// override_new_operators.h in one of its sources; the foundation never sets the flag.

namespace gorvane {

// Process-wide; false at start. The failure path clears it before the process exits.
extern bool assert_on_new_delete;

// True when the flag is clear or the calling thread is inside an AllowNewDeleteScope.
bool is_new_delete_allowed();

// Allows the global operators on the calling thread for the scope's lifetime; scopes nest.
class AllowNewDeleteScope
{
public:
	AllowNewDeleteScope();
	~AllowNewDeleteScope();
	AllowNewDeleteScope(const AllowNewDeleteScope &) = delete;
	AllowNewDeleteScope &operator=(const AllowNewDeleteScope &) = delete;
};

} // namespace gorvane
