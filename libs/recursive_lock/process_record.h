#pragma once

// The process's record as the lock's steps reach it (see process_record.cpp for how a copy finds it).

#include "recursive_lock/recursive_lock.h"

namespace recursive_lock::detail {

// This copy's record, learnt first where it was not: the process's, or REFUSING where a copy of
// another layout is loaded.
RECURSIVE_LOCK_LOCAL const ProcessRecord &known_record();

// The record of a copy that takes no lock: a copy of another layout shares the process.
RECURSIVE_LOCK_LOCAL extern const ProcessRecord REFUSING;

// A step the lock cannot do without failed: no thread could go on safely.
[[noreturn]] RECURSIVE_LOCK_LOCAL void failed(const char *what, int error);

} // namespace recursive_lock::detail
