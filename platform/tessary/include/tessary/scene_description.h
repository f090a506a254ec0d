#pragma once

// The stand-in host's scene, as plain data: what a scene file describes (see README.md beside the
// stand-in) and what the host objects of either text width are built from. Texts are UTF-8.

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary_standin {

typedef std::array<float, 3> Float3;
typedef std::array<float, 4> Float4;
// Rows of a 4x4 row-vector transform, translation in row 3.
typedef std::array<float, 16> Float16;

// A local transform at one frame: scale, then rotation (Euler angles in degrees, about X, then Y,
// then Z), then translation.
struct TransformKey
{
	int tick = 0;
	Float3 position{{0, 0, 0}};
	Float3 rotation{{0, 0, 0}};
	Float3 scale{{1, 1, 1}};
};

struct ModifierDescription
{
	bool skin = true;
	bool enabled = true;
};

struct NodeDescription
{
	std::string name;
	int parent = -1; // index into SceneDescription::nodes
	bool hidden = false;
	bool selected = false;
	// Local transform keys, ascending ticks; interpolated linearly, held before the first and after
	// the last. None: the identity.
	std::vector<TransformKey> keys;
	Float3 offset_position{{0, 0, 0}};
	Float4 offset_rotation{{0, 0, 0, 1}}; // quaternion x, y, z, w
	Float3 offset_scale{{1, 1, 1}};
	int mesh = -1; // index into SceneDescription::meshes
	std::vector<ModifierDescription> modifiers;
	// Faults: reading the name throws std::runtime_error; reading the object throws an int; the
	// bind transform reads of this node's skin, or of this node as a bone, report failure.
	bool name_throws = false;
	bool object_throws = false;
	bool skin_bind_fails = false;
	bool bone_bind_fails = false;
};

struct FaceDescription
{
	int vertices[3] = {0, 0, 0};
	int normals[3] = {0, 0, 0};
	unsigned smoothing = 0;
	std::string material; // empty: no material
};

struct MapChannelDescription
{
	int channel = 1;
	std::vector<Float3> vertices;
	std::vector<std::array<int, 3>> faces; // one per mesh face
};

struct TangentDescription
{
	std::vector<Float3> tangents;
	std::vector<Float3> binormals;
	std::vector<std::array<int, 3>> faces; // tangent index per face corner
};

struct InfluenceDescription
{
	int bone = 0; // node index
	float weight = 0;
};

struct SkinDescription
{
	int type = 1; // 0: the older Sinewrap modifier
	Float16 bind_matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
	std::vector<std::vector<InfluenceDescription>> vertices;
	// Bind transforms of bones by node index; a bone without one binds at its world transform at
	// tick 0.
	std::vector<std::pair<int, Float16>> bone_binds;
};

struct MeshDescription
{
	std::string name;
	std::vector<Float3> vertices;
	std::vector<Float3> normals;
	std::vector<FaceDescription> faces;
	std::vector<MapChannelDescription> map_channels;
	bool has_tangents = false;
	TangentDescription tangents;
	bool has_skin = false;
	SkinDescription skin;
	// Face, map-face and tangent ids go to the exporter as written, in range or not.
	bool unchecked_ids = false;
};

struct SceneDescription
{
	std::string file_path;
	int ticks_per_frame = 160;
	int frame_rate = 30;
	double master_scale = 1.0;
	int start_tick = 0;
	int end_tick = 0;
	std::vector<NodeDescription> nodes;
	std::vector<MeshDescription> meshes;
};

// A scene file that cannot be used. what() names the file and the place.
class SceneError : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

// Reads a scene file (JSON). Throws SceneError.
SceneDescription load_scene(const std::string &path);
// Reads scene JSON text; `origin` names it in errors. Throws SceneError.
SceneDescription parse_scene(const std::string &text, const std::string &origin);

// The local transform of node n at a time, as a 4x3 row-vector matrix (rows 0..3).
std::array<float, 12> local_transform(const NodeDescription &n, int tick);

} // namespace tessary_standin
