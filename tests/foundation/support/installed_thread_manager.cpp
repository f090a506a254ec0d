/*
 * Builds the thread allocator, then the manager, then installs it, and undoes these steps in
 * reverse order.
 */
#include "support/installed_thread_manager.h"

#include "foundation/memory/memory.h"

namespace gorvane_test {

using namespace gorvane;

InstalledThreadManager::InstalledThreadManager(const char *main_thread_name)
{
	memory_globals::create_thread_allocator();
	_manager = new_object<ThreadManager>(memory_globals::default_allocator(), main_thread_name);
	set_thread_manager(_manager);
}

InstalledThreadManager::~InstalledThreadManager()
{
	// Uninstalled first, so the global pointer does not outlive the manager.
	set_thread_manager(nullptr);
	delete_object(memory_globals::default_allocator(), _manager);
	memory_globals::destroy_thread_allocator();
}

} // namespace gorvane_test
