#pragma once

// The Corwind host's numbers this line relies on: node type ids, unit codes and status codes.

namespace gorvane {
namespace host_codes {

const int TRANSFORM_TYPE = 110;
// Derived from the transform type, and never exported.
const int EXCLUDED_TYPE = 122;
// On a transform's path: a mesh shape lies below it.
const int MESH_TYPE = 296;
// Differs between the host builds (set by gv_corwind_plugin).
const int SKIN_CLUSTER_TYPE = GV_CORWIND_SKIN_CLUSTER_TYPE;

const int SECONDS = 3;
const int METRES = 8;
const int OBJECT_SPACE = 2;

// get_uv_index: the corner has no uv in that set.
const int NO_UV_STATUS = 3;

const int STATUS_SUCCESS = 0;
const int STATUS_FAILURE = 1;

} // namespace host_codes
} // namespace gorvane
