#pragma once

// The element types of a stream channel and the primitive kinds of index lists.
//  - ChannelType 0..15 each has a byte size; only 0..5 have a name. A value outside the table
//    (a blend stream of zero influences would make 0xffffffff) has neither: the lookups answer
//    null and 0 instead of reading past the tables.
//  - PrimitiveType has one value, TRIANGLE_LIST.

#include <cstdint>

namespace gorvane {
namespace scene {

enum ChannelType : uint32_t
{
	CT_FLOAT1 = 0,
	CT_FLOAT2 = 1,
	CT_FLOAT3 = 2,
	CT_FLOAT4 = 3,
	CT_MATRIX4x4 = 4,
	CT_QUATERNION = 5,
	CHANNEL_TYPE_COUNT = 16,
};

enum PrimitiveType : uint32_t
{
	TRIANGLE_LIST = 0,
};

// Bytes of one element of `type`; 0 for a value outside the table.
uint32_t channel_type_size(uint32_t type);
// "CT_FLOAT1" .. "CT_QUATERNION" for 0..5; null for every other value.
const char *channel_type_name(uint32_t type);
// Floats one element of `type` holds in the file's "data" (1, 2, 3, 4, 16, 4 for 0..5); 0 otherwise.
uint32_t channel_type_float_count(uint32_t type);
// "TRIANGLE_LIST" for 0; null for every other value.
const char *primitive_type_name(uint32_t type);

} // namespace scene
} // namespace gorvane
