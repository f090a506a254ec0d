#pragma once

namespace gorvane {
int revision();
int only_in_2020();
} // namespace gorvane
