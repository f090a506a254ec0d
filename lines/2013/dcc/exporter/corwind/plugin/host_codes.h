#pragma once

// The numbers of the Corwind 2011 and 2013 hosts that this exporter relies on: type ids, unit and
// space codes, access modes and status codes.

namespace gorvane {
namespace host_codes {

const int TRANSFORM_TYPE = 110;
// A transform-derived type that is never exported.
const int EXCLUDED_TYPE = 122;
// On a transform's path: a mesh shape lies below it.
const int MESH_TYPE = 295;
// Given by the build for the host version (gv_corwind_plugin).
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
