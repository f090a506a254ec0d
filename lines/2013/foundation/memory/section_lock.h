#pragma once

// The lock of this line's allocator sections (section_lock/section_lock.h): an allocator's own, or
// while the allocator is a part of the generic allocator (its traces, slot and heap allocators), the
// generic allocator's.

#include "foundation/thread/critical_section.h"

#include "section_lock/section_lock.h"

namespace gorvane {

typedef section_lock::SectionLock<CriticalSection> SectionLock;

} // namespace gorvane
