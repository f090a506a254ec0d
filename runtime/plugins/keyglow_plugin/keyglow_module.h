#pragma once
// The script module "RazerChroma": 61 number constants, nine functions, and the keyboard and
// mouse animations that the colour functions edit. The functions do nothing unless the
// run time is ready (from setup to shutdown).

namespace keyglow {

// Registers the constants and functions, then creates and plays the two default animations.
void register_module();

} // namespace keyglow
