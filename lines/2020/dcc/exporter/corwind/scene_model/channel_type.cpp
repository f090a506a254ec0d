/*
 * Answers each lookup from a constant table indexed by the type's number, after a range check.
 * Sizes cover all 16 types, while names and float counts stop after the first 6.
 */
#include "scene_model/channel_type.h"

namespace gorvane {
namespace scene {

namespace {

constexpr uint32_t SIZES[CHANNEL_TYPE_COUNT] = {4, 8, 12, 16, 64, 16, 4, 2, 4, 6, 8, 4, 2, 4, 6, 8};
constexpr uint32_t NAMED_COUNT = 6;
constexpr const char *NAMES[NAMED_COUNT] = {
	"CT_FLOAT1", "CT_FLOAT2", "CT_FLOAT3", "CT_FLOAT4", "CT_MATRIX4x4", "CT_QUATERNION"};
constexpr uint32_t FLOATS[NAMED_COUNT] = {1, 2, 3, 4, 16, 4};

} // namespace

uint32_t channel_type_size(uint32_t type) { return type < CHANNEL_TYPE_COUNT ? SIZES[type] : 0; }

// Type 7, for example, has a size of 2 bytes but no name and a float count of 0.
const char *channel_type_name(uint32_t type) { return type < NAMED_COUNT ? NAMES[type] : nullptr; }

uint32_t channel_type_float_count(uint32_t type) { return type < NAMED_COUNT ? FLOATS[type] : 0; }

const char *primitive_type_name(uint32_t type) { return type == TRIANGLE_LIST ? "TRIANGLE_LIST" : nullptr; }

} // namespace scene
} // namespace gorvane
