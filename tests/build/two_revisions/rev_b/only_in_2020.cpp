#include "revision.h"

namespace gorvane {
int only_in_2020() { return 2020; }
} // namespace gorvane
