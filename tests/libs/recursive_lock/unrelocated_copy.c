/* A shared object that looks, to a copy of the lock's code walking the loaded objects, like a copy
 * the loader has mapped but not yet relocated (another thread is loading it, or a fork caught that
 * load): its note leads to a handle holding UNRELOCATED_HANDLE, which is 0 or an address as the
 * linker wrote it, before the object's base is added. No memory of the process is there. */

#include <stdint.h>

__attribute__((used, aligned(64), visibility("hidden"))) uintptr_t unrelocated_copy_handle = UNRELOCATED_HANDLE;

__asm__(".pushsection .note.gv.recursive_lock, \"a\", @note\n"
		".balign 4\n"
		".long 2f - 1f\n"
		".long 4\n"
		".long 2\n"
		"1: .asciz \"gv.recursive_lock\"\n"
		"2: .balign 4\n"
		"3: .long unrelocated_copy_handle - 3b\n"
		".popsection\n");
