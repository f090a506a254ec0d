#pragma once

// PageRefusal: a piece of work that may run out of memory without ending the process.
//
// The page allocator ends the process when the system refuses it pages ("Page allocator failed
// allocating ..."), which is right for the process's own state. While a PageRefusal lives on a
// thread, a request of that thread that the system refuses throws AllocationRefused instead,
// through whatever allocators stand between the work and the page allocator, so the work unwinds,
// gives back what it took and fails; the process carries on. Other threads are not affected.
//
// Every allocator of this line leaves itself whole when a request below it throws (nothing is
// counted or linked before the block is there), and new_object gives its block back when the
// object's constructor throws. The work must do the same with what it holds, and must not make
// process-wide state inside the scope that a throw could leave half made (the calling thread's
// temporary pool, say: take it before).
//
// Scopes nest; the refusal ends with the outermost.

namespace gorvane {

class PageRefusal
{
public:
	PageRefusal();
	~PageRefusal();
	PageRefusal(const PageRefusal &) = delete;
	PageRefusal &operator=(const PageRefusal &) = delete;

	// Whether the calling thread refuses pages by throwing.
	static bool on_this_thread();

private:
	bool _was_on;
};

} // namespace gorvane
