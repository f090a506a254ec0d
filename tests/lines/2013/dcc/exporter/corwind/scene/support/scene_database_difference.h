/*
 * Finds the first difference between two scene databases and describes it with its path.
 * scene_database_difference walks the members and hands them to a DatabaseComparison, whose
 * methods go down to texts, numbers and floats. These share one string, difference: once it is
 * set, later calls leave it as it is, so callers may go on without checking. A check is needed
 * where counts differ, because the loops index both sides by the size of the first.
 */
#pragma once

// The first difference between two 2013 scene databases, "" when they are equal the way a file
// reads back: root names and children compared as sets of names (the reader gives them in key
// order), floats compared by their "%g" text (the file carries six significant digits), stream data
// compared as the floats its channels hold.

#include "foundation/config/number_text.h"
#include "kvx_scene/scene_database.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kvx_scene_2013_test {

using namespace gorvane;

// Comparing texts treats 1.0f and 1.0000001f as equal, since both give "1". It also lets a NaN
// match a NaN, which == would not, and tells -0 from 0.
inline std::string g_text(float value)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	number_text::format_g(value, buffer);
	return buffer;
}

// Takes length(), as size() would count the terminating zero.
inline std::string str(const DynamicString &s) { return std::string(s.c_str(), s.length()); }

// Repeated names are kept, so lists with the same names in different numbers do not match.
inline std::vector<std::string> sorted_names(const Vector<DynamicString> &names)
{
	std::vector<std::string> out;
	for (const DynamicString &name : names)
		out.push_back(str(name));
	std::sort(out.begin(), out.end());
	return out;
}

// Collects the first difference of a comparison. Use a new object for each comparison, since
// nothing clears the result.
class DatabaseComparison
{
public:
	std::string difference;

	void text(const std::string &where, const DynamicString &a, const DynamicString &b)
	{
		if (difference.empty() && str(a) != str(b))
			difference = where + ": \"" + str(a) + "\" != \"" + str(b) + "\"";
	}
	// 64 bits hold the counts, indices and enum values passed in, so one method serves them all.
	void number(const std::string &where, uint64_t a, uint64_t b)
	{
		if (difference.empty() && a != b)
			difference = where + ": " + std::to_string(a) + " != " + std::to_string(b);
	}
	// Reads n floats from both sides without a check, so the caller must have compared the counts.
	void floats(const std::string &where, const float *a, const float *b, uint32_t n)
	{
		for (uint32_t i = 0; i < n && difference.empty(); ++i) {
			if (g_text(a[i]) != g_text(b[i]))
				difference = where + "[" + std::to_string(i) + "]: " + g_text(a[i]) + " != " + g_text(b[i]);
		}
	}
	void names(
		const std::string &where, const Vector<DynamicString> &a, const Vector<DynamicString> &b, bool as_set)
	{
		// Unequal counts end the comparison here; the loop below would otherwise read past the end
		// of a shorter b.
		number(where + " count", a.size(), b.size());
		if (!difference.empty())
			return;
		if (as_set) {
			if (sorted_names(a) != sorted_names(b))
				difference = where + ": other names";
			return;
		}
		for (uint32_t i = 0; i < a.size(); ++i)
			text(where + "[" + std::to_string(i) + "]", a[i], b[i]);
	}
	void integers(const std::string &where, const Vector<unsigned> &a, const Vector<unsigned> &b)
	{
		number(where + " count", a.size(), b.size());
		// A differing count has already set difference, so the loop does not start.
		for (uint32_t i = 0; i < a.size() && difference.empty(); ++i)
			number(where + "[" + std::to_string(i) + "]", a[i], b[i]);
	}

	void stream(const std::string &where, const Stream &a, const Stream &b)
	{
		number(where + ".size", a.size, b.size);
		number(where + ".stride", a.stride, b.stride);
		number(where + ".channels", a.channels.size(), b.channels.size());
		// b.channels is indexed by the count of a below, so unequal counts must stop here.
		if (!difference.empty())
			return;
		// Adds up the packed size of one element from its channels, independent of the stride the
		// stream states.
		uint32_t bytes = 0;
		for (uint32_t c = 0; c < a.channels.size(); ++c) {
			const std::string at = where + ".channels[" + std::to_string(c) + "]";
			text(at + ".name", a.channels[c].name, b.channels[c].name);
			number(at + ".index", a.channels[c].index, b.channels[c].index);
			number(at + ".type", a.channels[c].type, b.channels[c].type);
			bytes += channel_type_size(a.channels[c].type);
		}
		number(where + ".data bytes", a.data.size(), b.data.size());
		// Past this point both sides have the same channel types and data size, and the data holds
		// size elements, so the copies stay in bounds. The product is taken in 64 bits, as 32
		// could wrap and let a huge size through.
		if (!difference.empty() || uint64_t(bytes) * a.size > a.data.size())
			return;
		uint32_t offset = 0;
		for (uint32_t e = 0; e < a.size; ++e) {
			for (const Stream::Channel &channel : a.channels) {
				const uint32_t n = channel_type_floats(channel.type);
				// Copied out because the data is bytes and may not be aligned for floats. A
				// channel type without floats gives n = 0 and compares nothing.
				std::vector<float> fa(n), fb(n);
				std::memcpy(fa.data(), a.data.begin() + offset, 4 * n);
				std::memcpy(fb.data(), b.data.begin() + offset, 4 * n);
				floats(where + ".data element " + std::to_string(e), fa.data(), fb.data(), n);
				// Moves by the byte size, also for types without floats. With FLOAT3 and FLOAT2
				// the offsets run 0, 12, 20, 32.
				offset += channel_type_size(channel.type);
			}
		}
	}

	void geometry(const std::string &where, const Geometry &a, const Geometry &b)
	{
		number(where + ".streams", a.streams.size(), b.streams.size());
		// A differing stream count stops this loop before b.streams is indexed; the loops below
		// rely on the same rule.
		for (uint32_t i = 0; i < a.streams.size() && difference.empty(); ++i)
			stream(where + ".streams[" + std::to_string(i) + "]", a.streams[i], b.streams[i]);
		number(where + ".indices.size", a.indices.size, b.indices.size);
		number(where + ".indices.type", a.indices.type, b.indices.type);
		number(where + ".indices.streams", a.indices.streams.size(), b.indices.streams.size());
		for (uint32_t i = 0; i < a.indices.streams.size() && difference.empty(); ++i)
			integers(where + ".indices.streams[" + std::to_string(i) + "]", a.indices.streams[i],
				b.indices.streams[i]);
		text(where + ".skin", a.skin, b.skin);
		number(where + ".materials", a.materials.size(), b.materials.size());
		for (uint32_t i = 0; i < a.materials.size() && difference.empty(); ++i) {
			const std::string at = where + ".materials[" + std::to_string(i) + "]";
			text(at + ".name", a.materials[i].name, b.materials[i].name);
			integers(at + ".primitives", a.materials[i].primitives, b.materials[i].primitives);
		}
		integers(where + ".smoothing", a.smoothing, b.smoothing);
	}

	void skin(const std::string &where, const Skin &a, const Skin &b)
	{
		floats(where + ".bind_matrix", a.bind_matrix, b.bind_matrix, 16);
		number(where + ".joints", a.joints.size(), b.joints.size());
		for (uint32_t i = 0; i < a.joints.size() && difference.empty(); ++i) {
			const std::string at = where + ".joints[" + std::to_string(i) + "]";
			text(at + ".name", a.joints[i].name, b.joints[i].name);
			floats(at + ".inv_bind_matrix", a.joints[i].inv_bind_matrix, b.joints[i].inv_bind_matrix, 16);
		}
	}

	void animation(const std::string &where, const Animation &a, const Animation &b)
	{
		text(where + ".node", a.node, b.node);
		text(where + ".parameter", a.parameter, b.parameter);
		number(where + ".times", a.times.size(), b.times.size());
		// floats reads as many times from b as a has, so the counts must agree first.
		if (difference.empty())
			floats(where + ".times", a.times.begin(), b.times.begin(), a.times.size());
		stream(where + ".stream", a.stream, b.stream);
	}

	template <class V, class Compare>
	void map(const std::string &where, const Map<DynamicString, V> &a, const Map<DynamicString, V> &b,
		Compare compare)
	{
		// With equal counts and each key of a found in b, the key sets are the same, so no second
		// pass over b is needed.
		number(where + " count", a.size(), b.size());
		for (auto it = a.begin(); it != a.end() && difference.empty(); ++it) {
			const std::string at = where + "[" + str(it->first) + "]";
			auto found = b.find(it->first);
			if (found == b.end()) {
				difference = at + ": missing";
				return;
			}
			// compare gets the path with the key in it, such as nodes[arm], and reports through
			// the same object, which ends the loop at the first difference.
			compare(at, it->second, found->second);
		}
	}
};

inline std::string scene_database_difference(const SceneDatabase &a, const SceneDatabase &b)
{
	DatabaseComparison c;
	c.text("source_path", a.source_path, b.source_path);
	c.names("root_names", a.root_names, b.root_names, true);
	// The lambdas hold c by reference, so what they find lands in the object whose map method is
	// running.
	c.map("nodes", a.nodes, b.nodes, [&](const std::string &at, const Node &x, const Node &y) {
		c.text(at + ".parent", x.parent, y.parent);
		c.names(at + ".children", x.children, y.children, true);
		c.floats(at + ".local", x.local, y.local, 16);
		// Geometry names are compared in order, unlike the children, because the file keeps them
		// as a list.
		c.names(at + ".geometries", x.geometries, y.geometries, false);
	});
	c.map("geometries", a.geometries, b.geometries,
		[&](const std::string &at, const Geometry &x, const Geometry &y) { c.geometry(at, x, y); });
	c.map("skins", a.skins, b.skins,
		[&](const std::string &at, const Skin &x, const Skin &y) { c.skin(at, x, y); });
	c.number("animations", a.animations.size(), b.animations.size());
	for (uint32_t i = 0; i < a.animations.size() && c.difference.empty(); ++i)
		c.animation("animations[" + std::to_string(i) + "]", a.animations[i], b.animations[i]);
	return c.difference;
}

} // namespace kvx_scene_2013_test
