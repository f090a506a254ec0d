#pragma once

// A float is finite when it lies within [-FLT_MAX, FLT_MAX]: NaN and both infinities are not.
// The exporter hands vertex data through this test before it reaches the scene writer.

namespace gorvane {

// True for every value between the largest negative and positive finite floats, inclusive.
bool is_finite(float f);

} // namespace gorvane
