#pragma once
// The script module "Tobii": seven functions over the tracker state. Each returns nothing
// while there is no tracker state; the two setters raise the Lua library's argument errors,
// and "Invalid float in get_float." for a responsiveness that is no usable float.

namespace gazetrack {

void register_module();

} // namespace gazetrack
