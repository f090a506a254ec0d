#pragma once

// Meshes, their polygons and the deformers (skin clusters) that act on them.

#include "corwind/corwind_dag.h"

// Space codes; the exporters read everything in object space.
enum CorwindSpace
{
	kCorwindTransformSpace = 1,
	kCorwindObjectSpace = 2,
	kCorwindWorldSpace = 4
};

class CORWIND_API CorwindMeshFn : public CorwindDagNodeFn
{
public:
	// On a transform path the function set attaches to the transform's first non-intermediate mesh.
	explicit CorwindMeshFn(const CorwindDagPath &path, CorwindStatus *status = nullptr);
	explicit CorwindMeshFn(const CorwindObject &mesh, CorwindStatus *status = nullptr);
	CorwindStatus set_object(const CorwindObject &mesh);

	CorwindStatus get_points(CorwindPointArray &points, int space = kCorwindObjectSpace) const;
	CorwindStatus get_normals(CorwindFloatVectorArray &normals, int space = kCorwindObjectSpace) const;
	CorwindStatus get_binormals(CorwindFloatVectorArray &binormals, int space = kCorwindObjectSpace,
		const CorwindString *uv_set = nullptr) const;
	CorwindStatus get_tangents(CorwindFloatVectorArray &tangents, int space = kCorwindObjectSpace,
		const CorwindString *uv_set = nullptr) const;
	CorwindStatus get_color_set_names(CorwindStringArray &names) const;
	bool has_color_channels(const CorwindString &set, CorwindStatus *status = nullptr) const;
	bool has_alpha_channels(const CorwindString &set, CorwindStatus *status = nullptr) const;
	CorwindStatus get_colors(CorwindColorArray &colors, const CorwindString *set = nullptr,
		const CorwindColor *default_color = nullptr) const;
	CorwindStatus get_uv_set_names(CorwindStringArray &names) const;
	CorwindStatus get_uvs(
		CorwindFloatArray &u, CorwindFloatArray &v, const CorwindString *set = nullptr) const;
	// The shading groups of one instance and, per polygon, the group's position (-1: none). A mesh
	// instance without shading groups gives two empty arrays.
	CorwindStatus get_connected_shaders(
		unsigned instance, CorwindObjectArray &groups, CorwindIntArray &per_polygon) const;
	unsigned num_vertices(CorwindStatus *status = nullptr) const;
	unsigned num_polygons(CorwindStatus *status = nullptr) const;
};

class CORWIND_API CorwindPolygonIterator
{
public:
	explicit CorwindPolygonIterator(const CorwindDagPath &path,
		const CorwindObject &component = CorwindObject(), CorwindStatus *status = nullptr);
	bool is_done() const;
	CorwindStatus next();
	unsigned index() const { return _polygon; }
	bool has_valid_triangulation(CorwindStatus *status = nullptr) const;
	CorwindStatus num_triangles(int &count) const;
	// Triangle t's corner points and vertex ids.
	CorwindStatus get_triangle(
		int t, CorwindPointArray &points, CorwindIntArray &vertex_ids, int space = kCorwindObjectSpace) const;
	CorwindStatus get_vertices(CorwindIntArray &vertex_ids) const;
	// Per corner of the polygon (its position in get_vertices).
	int normal_index(int corner, CorwindStatus *status = nullptr) const;
	CorwindStatus normal_index(int corner, int &id) const;
	int tangent_index(int corner, CorwindStatus *status = nullptr) const;
	CorwindStatus get_color_index(int corner, int &id, const CorwindString *set = nullptr) const;
	// Status 3 when the corner has no uv in the set.
	CorwindStatus get_uv_index(int corner, int &id, const CorwindString *set = nullptr) const;

private:
	corwind_standin::Node *_mesh = nullptr;
	unsigned _polygon = 0;
};

class CORWIND_API CorwindDependNodeIterator
{
public:
	explicit CorwindDependNodeIterator(int type, CorwindStatus *status = nullptr);
	CorwindDependNodeIterator(const CorwindDependNodeIterator &other);
	CorwindDependNodeIterator &operator=(const CorwindDependNodeIterator &other);
	~CorwindDependNodeIterator();
	bool is_done() const { return _at >= _nodes.size(); }
	CorwindStatus next();
	CorwindObject this_node(CorwindStatus *status = nullptr) const;
	CorwindObject item(CorwindStatus *status = nullptr) const { return this_node(status); }

private:
	std::vector<corwind_standin::Node *> _nodes;
	size_t _at = 0;
};

// A deformer: its output connections (sparse plug indices) name a deformed output shape and the
// undeformed input shape feeding it.
class CORWIND_API CorwindGeometryFilterFn : public CorwindDependNodeFn
{
public:
	explicit CorwindGeometryFilterFn(const CorwindObject &deformer, CorwindStatus *status = nullptr);
	unsigned num_output_connections(CorwindStatus *status = nullptr) const;
	unsigned index_for_output_connection(unsigned i, CorwindStatus *status = nullptr) const;
	CorwindObject output_shape_at_index(unsigned index, CorwindStatus *status = nullptr) const;
	CorwindObject input_shape_at_index(unsigned index, CorwindStatus *status = nullptr) const;
};

class CORWIND_API CorwindSkinClusterFn : public CorwindGeometryFilterFn
{
public:
	explicit CorwindSkinClusterFn(const CorwindObject &cluster, CorwindStatus *status = nullptr);
	unsigned influence_objects(CorwindDagPathArray &paths, CorwindStatus *status = nullptr) const;
	// The influence's logical index in the cluster's array plugs (sparse).
	unsigned index_for_influence_object(const CorwindDagPath &path, CorwindStatus *status = nullptr) const;
	// One weight per influence for the vertex `component` of the deformed shape.
	CorwindStatus get_weights(const CorwindDagPath &path, const CorwindObject &component,
		CorwindFloatArray &weights, unsigned &influence_count) const;
};

// Walks the vertices of a shape; each item is a vertex component.
class CORWIND_API CorwindGeometryIterator
{
public:
	explicit CorwindGeometryIterator(const CorwindObject &shape, CorwindStatus *status = nullptr);
	bool is_done() const { return _at >= _count; }
	CorwindStatus next();
	CorwindObject current_item(CorwindStatus *status = nullptr) const;
	CorwindObject component(CorwindStatus *status = nullptr) const { return current_item(status); }
	unsigned index() const { return _at; }
	unsigned count() const { return _count; }

private:
	corwind_standin::Node *_shape = nullptr;
	unsigned _at = 0;
	unsigned _count = 0;
};
