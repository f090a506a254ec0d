#pragma once

// The lock an allocator's sections take: its own, or its owner's while it is a part of another
// allocator (section_lock/section_lock.h says how). The generic allocator's routes, slot and heap
// allocators are its parts.

#include "foundation/thread/critical_section.h"

#include "section_lock/section_lock.h"

namespace gorvane {

typedef section_lock::SectionLock<CriticalSection> SectionLock;

} // namespace gorvane
