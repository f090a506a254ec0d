#pragma once

// The host's game-export library (Ferrix) as the stand-in provides it: a read-only view of the
// open scene made for exporters. Same text width and inline namespace as tessary_sdk.h.

#include "tessary/tessary_sdk.h"

inline namespace TESSARY_TEXT_NAMESPACE {

// `FerrixObject::type` of a mesh.
const int FERRIX_MESH = 2;
// `FerrixSkin::skin_type` of the older branded skin modifier.
const int FERRIX_SKIN_SINEWRAP = 0;
const int FERRIX_SKIN_MODIFIER = 1;

// A 4x4 transform of row vectors; row 3 holds the translation.
class FerrixMatrix
{
public:
	float m[4][4];

	FerrixMatrix() { set_identity(); }
	explicit FerrixMatrix(const TessaryMatrix &t)
	{
		for (int r = 0; r < 4; ++r) {
			for (int c = 0; c < 3; ++c)
				m[r][c] = t.m[r][c];
			m[r][3] = r == 3 ? 1.0f : 0.0f;
		}
	}
	void set_identity()
	{
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 4; ++c)
				m[r][c] = r == c ? 1.0f : 0.0f;
	}
	const float *row(int i) const { return m[i]; }
	// The inverse of the affine part (the last column is taken as 0, 0, 0, 1).
	FerrixMatrix inverse() const
	{
		TessaryMatrix t;
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 3; ++c)
				t.m[r][c] = m[r][c];
		return FerrixMatrix(t.inverse());
	}
};

struct FerrixIntList
{
	int count;
	const int *items;
};

struct FerrixFace
{
	int vert[3];
	int norm[3];
	uint32_t smoothing_group;
	// The face's number in the host mesh (tangent lookups take it).
	int mesh_face_index;
};

struct FerrixMapFace
{
	int vert[3];
};

class FerrixNode;

class FerrixMaterial
{
public:
	virtual ~FerrixMaterial() = default;
	virtual const TessaryChar *name() = 0;
};

class FerrixSkin
{
public:
	virtual ~FerrixSkin() = default;
	virtual int skin_type() = 0;
	virtual int skinned_vertex_count() = 0;
	virtual int bone_count(int vertex) = 0;
	virtual FerrixNode *bone(int vertex, int k) = 0;
	virtual float weight(int vertex, int k) = 0;
	// The skinned object's transform when the skin was bound.
	virtual bool initial_skin_transform(FerrixMatrix &out) = 0;
	// The bone's transform when the skin was bound.
	virtual bool initial_bone_transform(TessaryNode *bone, FerrixMatrix &out) = 0;
};

class FerrixObject
{
public:
	virtual ~FerrixObject() = default;
	virtual int type() = 0;
	virtual bool initialize_data() = 0;
	virtual bool is_skinned() = 0;
	// Null unless skinned.
	virtual FerrixSkin *skin() = 0;
};

// The object of a node whose `type` is FERRIX_MESH.
class FerrixMesh : public FerrixObject
{
public:
	virtual bool prepare() = 0;
	virtual int vertex_count() = 0;
	// Object space.
	virtual TessaryPoint vertex(int i) = 0;
	virtual int normal_count() = 0;
	virtual TessaryPoint normal(int i) = 0;
	// -2 alpha, 0 colour, 1 and up texture coordinates.
	virtual FerrixIntList active_map_channels() = 0;
	virtual int map_vertex_count(int channel) = 0;
	virtual TessaryPoint map_vertex(int channel, int i) = 0;
	virtual int face_count() = 0;
	virtual const FerrixFace *face(int f) = 0;
	virtual const FerrixMapFace *map_face(int channel, int f) = 0;
	// Null when the face has no material.
	virtual FerrixMaterial *face_material(int f) = 0;
	virtual int tangent_count(int channel) = 0;
	virtual int face_tangent_index(int mesh_face, int corner, int channel) = 0;
	virtual TessaryPoint tangent(int t, int channel) = 0;
	virtual TessaryPoint binormal(int t, int channel) = 0;
};

class FerrixNode
{
public:
	virtual ~FerrixNode() = default;
	virtual const TessaryChar *name() = 0;
	// Null when the node carries no object.
	virtual FerrixObject *object() = 0;
	virtual TessaryNode *host_node() = 0;
	virtual int child_count() = 0;
	virtual FerrixNode *child(int i) = 0;
};

class FerrixScene
{
public:
	virtual ~FerrixScene() = default;
	virtual bool initialize(bool selection_only) = 0;
	// Ticks.
	virtual int start_time() = 0;
	virtual int end_time() = 0;
	virtual int top_level_node_count() = 0;
	virtual FerrixNode *top_level_node(int i) = 0;
	virtual void release() = 0;
};

} // namespace TESSARY_TEXT_NAMESPACE
