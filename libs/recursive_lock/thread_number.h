#pragma once

// A thread's number as this copy of the lock's code learns it (see thread_number.cpp).

#include "recursive_lock/recursive_lock.h"

namespace recursive_lock::detail {

// A step the lock cannot do without failed: no thread could go on safely.
[[noreturn]] RECURSIVE_LOCK_LOCAL void failed(const char *what, int error);

} // namespace recursive_lock::detail
