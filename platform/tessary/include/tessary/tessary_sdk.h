#pragma once

// The Tessary host SDK as the stand-in provides it: the classes a scene-export plug-in derives
// from, the host objects it reads during an export, the value types and the free functions.
//
// Text width. A build defines TESSARY_SDK_VERSION (2011 ... 2018). Versions up to 2012 use 8-bit
// host text (`TessaryChar` = char), later ones UTF-16 (`TessaryChar` = char16_t). Every
// declaration lives in an inline namespace named after the width, so one program can hold both
// forms (the stand-in host serves plug-ins of either width) while the source spells the plain
// names.
//
// Matrices. `TessaryMatrix` is a 4x3 transform applied to row vectors: p' = p * M, rows 0..2 are
// the images of the axes, row 3 is the translation. A * B applies A first, then B. The pre_*
// operations and apply_scaling multiply on the left (M = X * M), so X acts on points before M.

#include "tessary/dialogs.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#ifndef TESSARY_SDK_VERSION
#error "define TESSARY_SDK_VERSION (the host version the build is made for)"
#endif

#if TESSARY_SDK_VERSION <= 2012
#define TESSARY_TEXT_8BIT 1
#define TESSARY_TEXT_NAMESPACE tessary_text8
#else
#define TESSARY_TEXT_8BIT 0
#define TESSARY_TEXT_NAMESPACE tessary_text16
#endif

inline namespace TESSARY_TEXT_NAMESPACE {

#if TESSARY_TEXT_8BIT
typedef char TessaryChar;
#else
typedef char16_t TessaryChar;
#endif

typedef dialogs::Window *TessaryWindow;

// The version of the SDK the plug-in was built against.
inline uint32_t get_tessary_version() { return TESSARY_SDK_VERSION; }

struct TessaryClassId
{
	uint32_t a, b;
};
inline bool operator==(const TessaryClassId &x, const TessaryClassId &y) { return x.a == y.a && x.b == y.b; }
inline bool operator!=(const TessaryClassId &x, const TessaryClassId &y) { return !(x == y); }

// The scene-export family of plug-in classes.
const uint32_t TESSARY_SCENE_EXPORT_CLASS_ID = 0xA20;
// The host's skin modifier.
const TessaryClassId TESSARY_SKIN_MODIFIER_CLASS_ID = {0x0095c723, 0x00015666};
// `TessaryObject::family_id` of an object with a modifier stack.
const uint32_t TESSARY_DERIVED_OBJECT_FAMILY = 2;
// `get_master_scale` unit code: metres.
const int TESSARY_UNITS_METERS = 5;
// `do_export` option bit: the user asked to export the selection.
const uint32_t TESSARY_EXPORT_SELECTED = 1;

struct TessaryPoint
{
	float x, y, z;
};

// A unit quaternion (x, y, z, w) rotating points the usual way.
struct TessaryRotation
{
	float x, y, z, w;
};

// A scale `s` along the axes of the rotation `axis`.
struct TessaryScale
{
	TessaryPoint s;
	TessaryRotation axis;
};

class TessaryMatrix
{
public:
	float m[4][3];

	TessaryMatrix() { set_identity(); }

	void set_identity()
	{
		for (int r = 0; r < 4; ++r)
			for (int c = 0; c < 3; ++c)
				m[r][c] = r == c ? 1.0f : 0.0f;
	}
	const float *row(int i) const { return m[i]; }
	float *row(int i) { return m[i]; }

	// The transform applying *this, then b.
	TessaryMatrix operator*(const TessaryMatrix &b) const
	{
		TessaryMatrix r;
		for (int i = 0; i < 4; ++i) {
			for (int c = 0; c < 3; ++c) {
				float v = m[i][0] * b.m[0][c] + m[i][1] * b.m[1][c] + m[i][2] * b.m[2][c];
				if (i == 3)
					v += b.m[3][c];
				r.m[i][c] = v;
			}
		}
		return r;
	}

	// The inverse; a singular matrix gives the identity.
	TessaryMatrix inverse() const
	{
		const float(*a)[3] = m;
		const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
		const float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
		const float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
		const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
		TessaryMatrix r;
		if (det == 0.0f)
			return r;
		const float k = 1.0f / det;
		r.m[0][0] = c00 * k;
		r.m[1][0] = c01 * k;
		r.m[2][0] = c02 * k;
		r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
		r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
		r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
		r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
		r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
		r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
		for (int c = 0; c < 3; ++c)
			r.m[3][c] = -(a[3][0] * r.m[0][c] + a[3][1] * r.m[1][c] + a[3][2] * r.m[2][c]);
		return r;
	}

	// *this = translation(t) * *this.
	void pre_translate(const TessaryPoint &t)
	{
		TessaryMatrix x;
		x.m[3][0] = t.x;
		x.m[3][1] = t.y;
		x.m[3][2] = t.z;
		*this = x * *this;
	}
};

// The rotation matrix of q.
inline TessaryMatrix rotation_matrix(const TessaryRotation &q)
{
	const float x = q.x, y = q.y, z = q.z, w = q.w;
	TessaryMatrix r;
	// Row-vector form: the transpose of the usual column-vector matrix.
	r.m[0][0] = 1 - 2 * (y * y + z * z);
	r.m[0][1] = 2 * (x * y + z * w);
	r.m[0][2] = 2 * (x * z - y * w);
	r.m[1][0] = 2 * (x * y - z * w);
	r.m[1][1] = 1 - 2 * (x * x + z * z);
	r.m[1][2] = 2 * (y * z + x * w);
	r.m[2][0] = 2 * (x * z + y * w);
	r.m[2][1] = 2 * (y * z - x * w);
	r.m[2][2] = 1 - 2 * (x * x + y * y);
	return r;
}

// m = rotation(q) * m.
inline void pre_rotate_matrix(TessaryMatrix &m, const TessaryRotation &q) { m = rotation_matrix(q) * m; }

// m = scaling(s) * m, the scale taken along the axes of s.axis.
inline void apply_scaling(TessaryMatrix &m, const TessaryScale &s)
{
	const TessaryMatrix to_axes = rotation_matrix(s.axis).inverse();
	TessaryMatrix d;
	d.m[0][0] = s.s.x;
	d.m[1][1] = s.s.y;
	d.m[2][2] = s.s.z;
	m = to_axes * d * rotation_matrix(s.axis) * m;
}

// Objects that the host creates and frees on its own heap.
class TessaryHeapOperators
{
public:
	static void *operator new(std::size_t size);
	static void operator delete(void *p);
};

class TessaryObject
{
public:
	virtual ~TessaryObject() = default;
	virtual uint32_t family_id() = 0;
};

class TessaryModifier
{
public:
	virtual ~TessaryModifier() = default;
	virtual TessaryClassId class_id() = 0;
	virtual bool is_enabled() = 0;
	virtual void disable() = 0;
	virtual void enable() = 0;
	// Tells everything that depends on the modifier that it changed, for all time.
	virtual void notify_dependents() = 0;
};

// An object with a modifier stack (`family_id` 2).
class TessaryDerivedObject : public TessaryObject
{
public:
	virtual int modifier_count() = 0;
	virtual TessaryModifier *modifier(int i) = 0;
};

class TessaryNode
{
public:
	virtual ~TessaryNode() = default;
	virtual bool is_hidden() = 0;
	virtual bool is_selected() = 0;
	// Null for a node at the top of the scene.
	virtual TessaryNode *parent() = 0;
	// The node's world transform at a time in ticks.
	virtual TessaryMatrix node_transform(int ticks) = 0;
	// The parent's world transform at a time in ticks (the identity for a top-level node).
	virtual TessaryMatrix parent_transform(int ticks) = 0;
	virtual TessaryPoint object_offset_position() = 0;
	virtual TessaryRotation object_offset_rotation() = 0;
	virtual TessaryScale object_offset_scale() = 0;
	// The object the node carries, or null.
	virtual TessaryObject *object_ref() = 0;
};

class TessaryTreeEnumProc
{
public:
	virtual ~TessaryTreeEnumProc() = default;
	// Called once per node of the scene; answer 0 to go on.
	virtual int callback(TessaryNode *node) = 0;
};

class TessaryScene
{
public:
	virtual ~TessaryScene() = default;
	// Calls proc for every node, parents before children; stops early when it answers non-zero.
	virtual int enum_tree(TessaryTreeEnumProc *proc) = 0;
};

class TessaryExportInterface
{
public:
	virtual ~TessaryExportInterface() = default;
	virtual TessaryScene *scene() = 0;
};

class TessaryInterface
{
public:
	virtual ~TessaryInterface() = default;
	virtual TessaryWindow main_window() = 0;
	// The full path of the open scene file.
	virtual const TessaryChar *current_file_path() = 0;
};

// The class descriptor a plug-in hands the host for each class it offers.
class TessaryClassInfo : public TessaryHeapOperators
{
public:
	virtual ~TessaryClassInfo();
	virtual int is_public() = 0;
	virtual void *create(bool loading) = 0;
	virtual int is_creatable();
	virtual void reset_class_params(bool new_scene);
	virtual const TessaryChar *class_name() = 0;
	virtual uint32_t super_class_id() = 0;
	virtual TessaryClassId class_id() = 0;
	virtual const TessaryChar *category() = 0;
	virtual const TessaryChar *internal_name();
#if TESSARY_SDK_VERSION >= 2018
	virtual int is_manipulator();
#endif
};

// A scene exporter: one or more file extensions and the export itself.
class TessaryExportPlugin : public TessaryHeapOperators
{
public:
	virtual ~TessaryExportPlugin();
	virtual int ext_count() = 0;
	virtual const TessaryChar *ext(int i) = 0;
	virtual const TessaryChar *long_desc() = 0;
	virtual const TessaryChar *short_desc() = 0;
	virtual const TessaryChar *author_name() = 0;
	virtual const TessaryChar *copyright_message() = 0;
	virtual const TessaryChar *other_message1() = 0;
	virtual const TessaryChar *other_message2() = 0;
	virtual unsigned version() = 0;
	virtual void show_about(TessaryWindow owner) = 0;
	// 1 success, 0 failure, 2 cancelled (the host's codes).
	virtual int do_export(const TessaryChar *name, TessaryExportInterface *ei, TessaryInterface *i,
		int suppress_prompts, uint32_t options) = 0;
	virtual int supports_options(int ext, uint32_t options);
};

class FerrixScene;

// Scene units to the given unit (5: metres).
double get_master_scale(int unit);
int get_ticks_per_frame();
int get_frame_rate();
// The game-export interface of the open scene.
FerrixScene *get_ferrix_interface();

} // namespace TESSARY_TEXT_NAMESPACE
