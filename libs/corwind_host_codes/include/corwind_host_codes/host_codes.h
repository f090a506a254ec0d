#pragma once

// The Corwind host's type ids, unit, space and mode codes and status codes that the exporters rely
// on. The mesh and skin cluster ids differ between host versions: the plug-in's build gives them.

namespace gorvane {
namespace host_codes {

const int TRANSFORM_TYPE = 110;
// Derived from the transform type, and never exported.
const int EXCLUDED_TYPE = 122;
// On a transform's path: a mesh shape lies below it.
const int MESH_TYPE = GV_CORWIND_MESH_TYPE;
const int SKIN_CLUSTER_TYPE = GV_CORWIND_SKIN_CLUSTER_TYPE;

const int SECONDS = 3;
const int METRES = 8;
const int OBJECT_SPACE = 2;

// get_uv_index: the corner has no uv in that set.
const int NO_UV_STATUS = 3;
// The translator's "export selection" access mode.
const int EXPORT_SELECTION_MODE = 6;

const int STATUS_SUCCESS = 0;
const int STATUS_FAILURE = 1;
const int STATUS_NOT_FOUND = 7;

} // namespace host_codes
} // namespace gorvane
