// Values, the host state and the fault table of the stand-in.

#include "corwind/standin.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace corwind_standin {

// Holds the ground the API classes stand on: matrices and keys, scene building, the one Host
// shared by all calls, the fault table, and strings, times and distances. A matrix is 16 numbers,
// row after row, with the translation in 12 to 14. API objects carry a bare node pointer, put in
// by object_of and taken out by node_of, so none may be used after reset() has replaced the scene.
// Times are kept in seconds and distances in metres, and units matter only on the way in and out.
Matrix identity()
{
	Matrix m{};
	m[0] = m[5] = m[10] = m[15] = 1;
	return m;
}

Matrix translation(double x, double y, double z)
{
	Matrix m = identity();
	m[12] = x;
	m[13] = y;
	m[14] = z;
	return m;
}

// Holds the first key before its time and the last key after it, and blends the matrix elements
// linearly in between.
Matrix Node::local_at(double seconds) const
{
	if (keys.empty())
		return identity();
	if (seconds <= keys.front().time)
		return keys.front().m;
	if (seconds >= keys.back().time)
		return keys.back().m;
	// The returns above leave a time strictly between the first and last key, so the scan ends
	// inside the list and the two key times found differ.
	size_t i = 1;
	while (keys[i].time < seconds)
		++i;
	const Key &a = keys[i - 1];
	const Key &b = keys[i];
	// With keys at 0 s and 1 s and y going from 0 to 20, 0.25 s gives f = 0.25 and y = 5.
	double f = (seconds - a.time) / (b.time - a.time);
	Matrix m;
	for (int k = 0; k < 16; ++k)
		m[k] = a.m[k] + (b.m[k] - a.m[k]) * f;
	return m;
}

TypeIds type_ids_for_api_version(const char *version)
{
	TypeIds ids;
	// Only the first four characters count. A null or non-numeric version gives 0, which keeps the
	// default ids, as do 2014 to 2019.
	int year = version ? std::atoi(std::string(version).substr(0, 4).c_str()) : 0;
	if (year != 0 && year <= 2013) {
		ids.mesh = 295;
		ids.skin_cluster = 672;
	} else if (year >= 2020) {
		ids.skin_cluster = 682;
	}
	return ids;
}

// Nodes are allocated one by one, so the returned pointer stays valid while the list grows. Names
// are not checked for duplicates; find returns the first one added.
Node *Scene::add(const std::string &name, NodeKind kind, Node *parent)
{
	nodes.push_back(std::make_unique<Node>());
	Node *n = nodes.back().get();
	n->name = name;
	n->kind = kind;
	if (parent)
		add_parent(n, parent);
	return n;
}

Node *Scene::find(const std::string &name) const
{
	for (const auto &n : nodes)
		if (n->name == name)
			return n.get();
	return nullptr;
}

// Both directions are kept in step. A further call with another parent makes the child an
// instance, and the order of parents decides which path get_a_path_to picks.
void Scene::add_parent(Node *child, Node *parent)
{
	child->parents.push_back(parent);
	parent->children.push_back(child);
}

Host &host()
{
	static Host h;
	return h;
}

// State is cleared field by field, so a new field of Host needs its own line here.
void reset()
{
	Host &h = host();
	h.scene = Scene();
	h.types = TypeIds();
	h.messages.clear();
	h.faults.clear();
	h.latin1_chars = false;
	h.set_time_calls = 0;
	h.sourced.clear();
	h.sourced_ok.clear();
	h.commands.clear();
	h.translators.clear();
	h.plugins.clear();
	h.last_command_result.clear();
}

void set_fault(const std::string &call, const std::string &node, Fault f) { host().faults[{call, node}] = f; }

void clear_faults() { host().faults.clear(); }

// An entry for the named node wins over one with an empty node name, which applies to every node.
// The result points into the table, so it must not outlive clear_faults() or reset().
const Fault *fault(const char *call, const Node *node)
{
	auto &faults = host().faults;
	if (faults.empty())
		return nullptr;
	if (node) {
		auto it = faults.find({call, node->name});
		if (it != faults.end())
			return &it->second;
	}
	auto it = faults.find({call, ""});
	return it == faults.end() ? nullptr : &it->second;
}

std::string messages_text()
{
	std::string all;
	for (const Message &m : host().messages)
		all += m.text;
	return all;
}

CorwindObject object_of(const Node *node)
{
	CorwindObject o;
	o._p = node;
	return o;
}

Node *node_of(const CorwindObject &object)
{
	// Components and plug-in records carry a component number; data objects carry data.
	if (object._data || object._component != -1)
		return nullptr;
	return static_cast<Node *>(const_cast<void *>(object._p));
}

} // namespace corwind_standin

CorwindString::CorwindString() = default;
CorwindString::CorwindString(const char *text) : _text(text ? text : "") {}
CorwindString::CorwindString(const std::string &text) : _text(text) {}
CorwindString::CorwindString(const CorwindString &other) = default;
CorwindString &CorwindString::operator=(const CorwindString &other) = default;
CorwindString::~CorwindString() = default;

// In Latin-1 mode the result points into _native, which the next call rebuilds, so the caller must
// use or copy it before then.
const char *CorwindString::as_chars() const
{
	if (!corwind_standin::host().latin1_chars)
		return _text.c_str();
	// UTF-8 to Latin-1; what Latin-1 cannot hold becomes '?'.
	_native.clear();
	const unsigned char *s = reinterpret_cast<const unsigned char *>(_text.c_str());
	while (*s) {
		unsigned c = *s;
		// The lead byte tells how many bytes follow. C3 A9 becomes 0xE9, which fits one byte,
		// while E2 82 AC becomes 0x20AC and ends up as '?'.
		int extra = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
		unsigned cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
		++s;
		// Stopping at a byte that is no continuation also stops at the final zero, so a cut-off
		// sequence is not read past the end.
		for (int i = 0; i < extra && (*s & 0xc0) == 0x80; ++i, ++s)
			cp = (cp << 6) | (*s & 0x3f);
		_native += cp < 0x100 ? char(cp) : '?';
	}
	return _native.c_str();
}

// Empty pieces are kept: "a;;b" split at ';' gives three items, and an empty text gives one empty
// item.
CorwindStatus CorwindString::split(char separator, CorwindStringArray &out) const
{
	out.clear();
	size_t start = 0;
	for (;;) {
		size_t at = _text.find(separator, start);
		out.append(
			CorwindString(_text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
		if (at == std::string::npos)
			break;
		start = at + 1;
	}
	return CorwindStatus();
}

unsigned CorwindObjectHandle::hash_code() const
{
	size_t h = std::hash<const void *>()(_object._p) ^ (std::hash<const void *>()(_object._data.get()) << 1) ^
		(size_t(unsigned(_object._component)) * 0x9e3779b97f4a7c15ull);
	// Folds the upper half in, since the cast keeps only the low 32 bits.
	return unsigned(h ^ (h >> 32));
}

CorwindMatrix::CorwindMatrix()
{
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			m[r][c] = r == c ? 1 : 0;
}

CorwindStatus CorwindMatrix::get(float out[4][4]) const
{
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			out[r][c] = float(m[r][c]);
	return CorwindStatus();
}

static double seconds_per_unit(int unit)
{
	switch (unit) {
	case CorwindTime::kMilliseconds: return 0.001;
	case CorwindTime::kFilm: return 1.0 / 24;
	case CorwindTime::kNtsc: return 1.0 / 30;
	default: return 1;
	}
}

// 48 in kFilm is stored as 2 seconds and reads back as 60 in kNtsc.
CorwindTime::CorwindTime(double value, int unit) : _seconds(value * seconds_per_unit(unit)) {}

double CorwindTime::as_units(int unit) const { return _seconds / seconds_per_unit(unit); }

static double metres_per_unit(int unit)
{
	switch (unit) {
	case CorwindDistance::kInches: return 0.0254;
	case CorwindDistance::kFeet: return 0.3048;
	case CorwindDistance::kYards: return 0.9144;
	case CorwindDistance::kMiles: return 1609.344;
	case CorwindDistance::kMillimeters: return 0.001;
	case CorwindDistance::kCentimeters: return 0.01;
	case CorwindDistance::kKilometers: return 1000;
	default: return 1;
	}
}

CorwindDistance::CorwindDistance(double value, int unit) : _metres(value * metres_per_unit(unit)) {}

// Read from the scene on each call, so the answer changes with the scene.
int CorwindDistance::internal_unit() { return corwind_standin::host().scene.internal_unit; }

double CorwindDistance::as(int unit) const { return _metres / metres_per_unit(unit); }
