// One small scene (a static parent, an animated child, and a mesh with positions, normals, a colour
// with alpha, one uv set and two materials) described once for each modelling host, exported by both plug-ins of the
// 2018 line through the host programs, and the two .kvx files compared. The hosts read their scenes
// differently, but the content that reaches the file must be the same except where the two
// exporters are known to differ; those places are handled one by one below, each with its reason.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

std::string run(const std::string &command, int *status)
{
	std::string output;
	FILE *p = popen((command + " 2>&1").c_str(), "r");
	if (!p) {
		*status = -1;
		return output;
	}
	char chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
		output.append(chunk, n);
	*status = pclose(p);
	return output;
}

// Both files hold float32 values printed as doubles; the hosts reach the same sample by different
// arithmetic (frames of ticks against seconds), so values agree to float precision, not bit for bit.
bool same_number(double a, double b)
{
	const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
	return std::fabs(a - b) <= 1e-6 * scale;
}

class Comparison
{
public:
	std::vector<std::string> differences;

	void value(const DynamicConfigValue &a, const DynamicConfigValue &b, const std::string &path)
	{
		if (a.type() != b.type()) {
			note(path, "kinds differ");
			return;
		}
		switch (a.type()) {
		case DynamicConfigValue::NUMBER:
			if (!same_number(a.to_number_unsafe(), b.to_number_unsafe()))
				note(path,
					std::to_string(a.to_number_unsafe()) + " against " +
						std::to_string(b.to_number_unsafe()));
			break;
		case DynamicConfigValue::STRING:
			if (std::string(a.to_string_unsafe()) != b.to_string_unsafe())
				note(path,
					std::string("\"") + a.to_string_unsafe() + "\" against \"" + b.to_string_unsafe() + "\"");
			break;
		case DynamicConfigValue::BOOL:
			if (a.is_true() != b.is_true())
				note(path, "booleans differ");
			break;
		case DynamicConfigValue::ARRAY:
			if (a.size() != b.size()) {
				note(path, std::to_string(a.size()) + " elements against " + std::to_string(b.size()));
				return;
			}
			for (unsigned i = 0; i < a.size(); ++i)
				value(a[i], b[i], path + "/" + std::to_string(i));
			break;
		case DynamicConfigValue::OBJECT: object(a, b, path, {}); break;
		default: break;
		}
	}

	// Compares two objects member by member, leaving out the members named in `skip`.
	void object(const DynamicConfigValue &a, const DynamicConfigValue &b, const std::string &path,
		const std::set<std::string> &skip)
	{
		for (auto it = a.begin(); it != a.end(); ++it) {
			if (skip.count(it.key()))
				continue;
			const DynamicConfigValue *other = b.find(it.key());
			if (!other)
				note(path + "/" + it.key(), "only in the Tessary file");
			else
				value(it.value(), *other, path + "/" + it.key());
		}
		for (auto it = b.begin(); it != b.end(); ++it) {
			if (!skip.count(it.key()) && !a.find(it.key()))
				note(path + "/" + it.key(), "only in the Corwind file");
		}
	}

	void note(const std::string &path, const std::string &what) { differences.push_back(path + ": " + what); }
};

// The `local` of the node named `name` anywhere in the (nested) node tree, or null.
const DynamicConfigValue *find_local(const DynamicConfigValue &nodes, const std::string &name)
{
	for (auto it = nodes.begin(); it != nodes.end(); ++it) {
		if (name == it.key())
			return it.value().find("local");
		if (const DynamicConfigValue *children = it.value().find("children")) {
			if (const DynamicConfigValue *local = find_local(*children, name))
				return local;
		}
	}
	return nullptr;
}

std::map<std::string, const DynamicConfigValue *> by_name(const DynamicConfigValue *list, const char *key)
{
	std::map<std::string, const DynamicConfigValue *> out;
	if (!list)
		return out;
	for (unsigned i = 0; i < list->size(); ++i) {
		const DynamicConfigValue *name = (*list)[i].find(key);
		if (name && name->is_string())
			out[name->to_string_unsafe()] = &(*list)[i];
	}
	return out;
}

// The vertex streams of a geometry by "NAME/channel index", each with the index stream at its position.
std::map<std::string, std::pair<const DynamicConfigValue *, const DynamicConfigValue *>> streams_by_channel(
	const DynamicConfigValue *streams, const DynamicConfigValue *indices)
{
	std::map<std::string, std::pair<const DynamicConfigValue *, const DynamicConfigValue *>> out;
	if (!streams)
		return out;
	for (unsigned i = 0; i < streams->size(); ++i) {
		const DynamicConfigValue &channel =
			(*streams)[i].find("channels") ? (*(*streams)[i].find("channels"))[0] : DynamicConfigValue::nil();
		const DynamicConfigValue *name = channel.find("name");
		const DynamicConfigValue *index = channel.find("index");
		std::string key = name && name->is_string() ? name->to_string_unsafe() : "?";
		key += "/" + (index && index->is_number() ? std::to_string(int(index->to_number_unsafe())) : "?");
		out[key] = {&(*streams)[i], indices && i < indices->size() ? &(*indices)[i] : nullptr};
	}
	return out;
}

// Every sample of an animation equals the node's resting local matrix.
bool holds_still(const DynamicConfigValue &animation, const DynamicConfigValue &local)
{
	const DynamicConfigValue *stream = animation.find("stream");
	const DynamicConfigValue *data = stream ? stream->find("data") : nullptr;
	if (!data || local.size() != 16 || data->size() == 0 || data->size() % 16 != 0)
		return false;
	for (unsigned i = 0; i < data->size(); ++i) {
		if (!same_number((*data)[i].to_number_unsafe(), local[i % 16].to_number_unsafe()))
			return false;
	}
	return true;
}

void compare_files(const DynamicConfigValue &tessary, const DynamicConfigValue &corwind, Comparison &c)
{
	// Everything at the top (nodes with their nesting, parents and local matrices, root order,
	// source path) must agree as written, apart from the two lists taken apart below.
	c.object(tessary, corwind, "", {"animations", "geometries"});

	// Animations. The Tessary exporter drops a node's animation when the node never moves over the
	// range; the Corwind exporter samples every exported transform. So the Corwind file may have
	// more animations, each of a node that holds still at its local matrix. The Tessary exporter
	// also adds a node's animation before its children are visited while the Corwind exporter
	// samples once the hierarchy is done, children first: the lists are matched by node, not order.
	const auto t_animations = by_name(tessary.find("animations"), "node");
	const auto c_animations = by_name(corwind.find("animations"), "node");
	for (const auto &t : t_animations) {
		const auto other = c_animations.find(t.first);
		if (other == c_animations.end())
			c.note("/animations/" + t.first, "only in the Tessary file");
		else
			c.value(*t.second, *other->second, "/animations/" + t.first);
	}
	const DynamicConfigValue *nodes = corwind.find("nodes");
	for (const auto &a : c_animations) {
		if (t_animations.count(a.first))
			continue;
		const DynamicConfigValue *local = nodes ? find_local(*nodes, a.first) : nullptr;
		if (!local || !holds_still(*a.second, *local))
			c.note("/animations/" + a.first, "only in the Corwind file, and the node moves");
	}

	const DynamicConfigValue *t_geometries = tessary.find("geometries");
	const DynamicConfigValue *c_geometries = corwind.find("geometries");
	if (!t_geometries || !c_geometries) {
		c.note("/geometries", "missing");
		return;
	}
	for (auto it = t_geometries->begin(); it != t_geometries->end(); ++it) {
		const std::string path = std::string("/geometries/") + it.key();
		const DynamicConfigValue &t = it.value();
		const DynamicConfigValue *cw = c_geometries->find(it.key());
		if (!cw) {
			c.note(path, "only in the Tessary file");
			continue;
		}
		// The skin and the index list's type and size must agree as written.
		c.object(t, *cw, path, {"materials", "smoothing", "streams", "indices"});
		const DynamicConfigValue *t_indices = t.find("indices");
		const DynamicConfigValue *c_indices = cw->find("indices");
		if (!t_indices || !c_indices) {
			c.note(path + "/indices", "missing");
			continue;
		}
		c.object(*t_indices, *c_indices, path + "/indices", {"streams"});

		// Vertex streams. The Tessary exporter adds the colour streams in the order of the mesh's
		// map channels (alpha, -2, before colour, 0); the Corwind exporter adds colour, then alpha.
		// Each vertex stream must agree with its like by name and channel index, and so must the
		// index stream at its position.
		const auto t_streams = streams_by_channel(t.find("streams"), t_indices->find("streams"));
		const auto c_streams = streams_by_channel(cw->find("streams"), c_indices->find("streams"));
		const DynamicConfigValue *t_list = t.find("streams");
		const DynamicConfigValue *c_list = cw->find("streams");
		if (!t_list || !c_list || t_list->size() != t_streams.size() || c_list->size() != c_streams.size() ||
			t_list->size() != c_list->size())
			c.note(path + "/streams", "missing, repeated or of different counts");
		for (const auto &s : t_streams) {
			const auto other = c_streams.find(s.first);
			if (other == c_streams.end()) {
				c.note(path + "/streams/" + s.first, "only in the Tessary file");
				continue;
			}
			c.value(*s.second.first, *other->second.first, path + "/streams/" + s.first);
			if (!s.second.second || !other->second.second)
				c.note(path + "/indices/streams/" + s.first, "no index stream");
			else
				c.value(*s.second.second, *other->second.second, path + "/indices/streams/" + s.first);
		}
		for (const auto &s : c_streams) {
			if (!t_streams.count(s.first))
				c.note(path + "/streams/" + s.first, "only in the Corwind file");
		}

		// Smoothing groups come from Tessary faces only; the Corwind exporter writes none. The
		// Tessary list must still hold one group per triangle.
		const DynamicConfigValue *indices = t.find("indices");
		const DynamicConfigValue *size = indices ? indices->find("size") : nullptr;
		const DynamicConfigValue *smoothing = t.find("smoothing");
		if (!size || !smoothing || smoothing->size() * 3 != unsigned(size->to_number_unsafe()))
			c.note(path + "/smoothing", "the Tessary file lacks one group per triangle");
		const DynamicConfigValue *c_smoothing = cw->find("smoothing");
		if (c_smoothing && c_smoothing->size() != 0)
			c.note(path + "/smoothing", "the Corwind file has smoothing groups");

		// Materials. The Tessary exporter groups faces by material name in its map's order; the
		// Corwind exporter lists shading groups in the host's order. Matched by name, each
		// material's triangles must agree.
		const auto t_materials = by_name(t.find("materials"), "name");
		const auto c_materials = by_name(cw->find("materials"), "name");
		for (const auto &m : t_materials) {
			const auto other = c_materials.find(m.first);
			if (other == c_materials.end())
				c.note(path + "/materials/" + m.first, "only in the Tessary file");
			else
				c.value(*m.second, *other->second, path + "/materials/" + m.first);
		}
		for (const auto &m : c_materials) {
			if (!t_materials.count(m.first))
				c.note(path + "/materials/" + m.first, "only in the Corwind file");
		}
	}
	for (auto it = c_geometries->begin(); it != c_geometries->end(); ++it) {
		if (!t_geometries->find(it.key()))
			c.note(std::string("/geometries/") + it.key(), "only in the Corwind file");
	}
}

class SameSceneFromBothHosts : public ::testing::Test
{
protected:
	void SetUp() override
	{
		memory_globals::init();
		// The Tessary exporter writes under the lower-cased path, so the folder is all lower case.
		_dir = "/tmp/gv_cross_host_" + std::to_string(getpid());
		test_support::make_folder(_dir);
	}

	void TearDown() override
	{
		std::remove((_dir + "/tessary.kvx").c_str());
		std::remove((_dir + "/corwind.kvx").c_str());
		rmdir(_dir.c_str());
		memory_globals::shutdown();
	}

	// Parses a written .kvx into `out`; fails the test when it cannot.
	void read_kvx(const std::string &path, DynamicConfigValue &out)
	{
		ASSERT_TRUE(test_support::file_exists(path)) << path;
		std::vector<char> text = test_support::read_file(path);
		const uint32_t length = uint32_t(text.size());
		text.push_back(0);
		const char *error = parse_simplified_json(Buffer(text.data(), length), out);
		ASSERT_EQ(error, nullptr) << path << ": " << error;
	}

	std::string _dir;
};

TEST_F(SameSceneFromBothHosts, ExportsTheSameContent)
{
	int status = 0;
	const std::string t_out = _dir + "/tessary.kvx";
	const std::string t_log = run(std::string(TESSARY_HOST) + " --plugin " + TESSARY_PLUGIN + " --scene " +
			CROSS_HOST_SCENES + "/tessary_scene.json --out " + t_out,
		&status);
	ASSERT_EQ(status, 0) << t_log;
	const std::string c_out = _dir + "/corwind.kvx";
	const std::string c_log = run(std::string(CORWIND_HOST) + " --plugin " + CORWIND_PLUGIN + " --scene " +
			CROSS_HOST_SCENES + "/corwind_scene.json --cmd 'kvx_export -f " + c_out + "'",
		&status);
	ASSERT_EQ(status, 0) << c_log;

	Allocator &a = memory_globals::default_allocator();
	DynamicConfigValue tessary(a);
	DynamicConfigValue corwind(a);
	read_kvx(t_out, tessary);
	read_kvx(c_out, corwind);
	if (HasFatalFailure())
		return;

	// The scene must really hold what is compared: a moving child, a mesh with its streams and two
	// materials; a comparison of two empty files would prove nothing.
	const DynamicConfigValue *animations = tessary.find("animations");
	ASSERT_TRUE(animations && animations->size() == 1) << "the Tessary file animates the moving child only";
	const DynamicConfigValue *moving = (*animations)[0].find("node");
	EXPECT_TRUE(moving && moving->is_string() && std::string(moving->to_string_unsafe()) == "arm");
	ASSERT_NE(corwind.find("animations"), nullptr);
	EXPECT_EQ(corwind.find("animations")->size(), 3u) << "the Corwind file samples all three transforms";
	const DynamicConfigValue *geometries = tessary.find("geometries");
	ASSERT_TRUE(geometries && geometries->find("panel"));
	const DynamicConfigValue &panel = *geometries->find("panel");
	ASSERT_NE(panel.find("streams"), nullptr);
	EXPECT_EQ(panel.find("streams")->size(), 5u) << "POSITION, NORMAL, ALPHA, COLOR and one TEXCOORD";
	ASSERT_NE(panel.find("materials"), nullptr);
	EXPECT_EQ(panel.find("materials")->size(), 2u);

	Comparison c;
	compare_files(tessary, corwind, c);
	std::string report;
	for (const std::string &d : c.differences)
		report += d + "\n";
	EXPECT_TRUE(c.differences.empty()) << report;
}

} // namespace
