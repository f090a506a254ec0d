#include "revision.h"

namespace gorvane {
int revision() { return 2020; }
} // namespace gorvane
