// One scene, described once for each modelling host (scene.tessary.json, scene.corwind.json: a
// parent with a static and an animated child, the animated one carrying a mesh with positions,
// normals, one uv set and one material), exported by every exporter line through its host program.
// Each file is read back as a value tree; the trees must agree except where the lines' own rules
// differ, and those differences are the columns of LINES: each is checked to hold as listed, then
// taken out before the trees are compared.

#include "kvx_tree.h"

#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "test_support/tool_output.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

using side_by_side::Value;

namespace {

struct Line
{
	const char *name;
	bool tessary_host;
	const char *plugin;
	bool members_sorted; // object members in ascending byte order (else the writer's hash order)
	int digits; // significant digits a number is printed with ("%.17g": 17, "%g": 6)
	bool writes_nulls; // members it makes and leaves empty are written as null, not left out
	bool writes_smoothing; // a smoothing group per triangle
	bool samples_every_node; // every exported node gets an animation (else only the animated ones)
};

const Line LINES[] = {
	{"tessary 2018", true, TESSARY_2018, false, 17, false, true, false},
	{"corwind 2018", false, CORWIND_2018, false, 17, false, false, true},
	{"corwind 2013", false, CORWIND_2013, true, 6, true, false, true},
	{"corwind 2020", false, CORWIND_2020, true, 6, false, false, true},
};

std::string run(const std::string &command, int &code)
{
	return test_support::command_output(test_support::host_sanitizer_options() + command, code);
}

std::string export_with(const Line &line, const std::string &out)
{
	const std::string scenes = SIDE_BY_SIDE_SCENES;
	std::string command;
	if (line.tessary_host)
		command = std::string(TESSARY_HOST) + " --plugin " + line.plugin + " --scene " + scenes +
			"/scene.tessary.json --out " + out;
	else
		command = std::string(CORWIND_HOST) + " --plugin " + line.plugin + " --scene " + scenes +
			"/scene.corwind.json --cmd 'kvx_export -f " + out + "'";
	int code = 0;
	const std::string output = run(command, code);
	EXPECT_EQ(code, 0) << line.name << ":\n" << output;
	return test_support::read_text(out);
}

void walk(const Value &v, const std::function<void(const Value &)> &visit)
{
	visit(v);
	for (const Value &e : v.elements)
		walk(e, visit);
	for (const auto &m : v.members)
		walk(m.second, visit);
}

int significant_digits(const std::string &number)
{
	int digits = 0;
	bool leading = true;
	for (char c : number) {
		if (c == 'e' || c == 'E')
			break;
		if (c < '0' || c > '9')
			continue;
		if (c != '0')
			leading = false;
		if (!leading)
			++digits;
	}
	return digits;
}

std::set<std::string> animated_nodes(const Value &root)
{
	std::set<std::string> nodes;
	if (const Value *animations = root.find("animations"))
		for (const Value &a : animations->elements)
			nodes.insert(a.find("node") ? a.find("node")->text : "");
	return nodes;
}

void all_node_names(const Value &nodes, std::set<std::string> &names)
{
	for (const auto &m : nodes.members) {
		names.insert(m.first);
		if (const Value *children = m.second.find("children"))
			all_node_names(*children, names);
	}
}

// What every line writes alike: no null members, no smoothing, the animations of `animated` only,
// keyed by node instead of in file order.
Value common_form(const Value &v, const std::set<std::string> &animated)
{
	Value out = v;
	out.members.clear();
	out.elements.clear();
	for (const Value &e : v.elements)
		out.elements.push_back(common_form(e, animated));
	for (const auto &m : v.members) {
		if (m.second.kind == Value::NIL || m.first == "smoothing")
			continue;
		if (m.first != "animations") {
			out.members.emplace_back(m.first, common_form(m.second, animated));
			continue;
		}
		Value by_node;
		by_node.kind = Value::OBJECT;
		for (const Value &a : m.second.elements) {
			const std::string node = a.find("node") ? a.find("node")->text : "";
			if (animated.count(node))
				by_node.members.emplace_back(node, common_form(a, animated));
		}
		out.members.emplace_back("animations", by_node);
	}
	return out;
}

// The differences of two common forms: members as sets, numbers within the coarser print.
void compare(
	const Value &a, const Value &b, double tolerance, const std::string &at, std::vector<std::string> &out)
{
	if (a.kind != b.kind) {
		out.push_back(at + ": kinds differ");
		return;
	}
	switch (a.kind) {
	case Value::NUMBER:
		if (std::fabs(a.number - b.number) >
			tolerance * std::max({1.0, std::fabs(a.number), std::fabs(b.number)}))
			out.push_back(at + ": " + a.text + " against " + b.text);
		return;
	case Value::STRING:
	case Value::BOOL:
		if (a.text != b.text)
			out.push_back(at + ": " + a.text + " against " + b.text);
		return;
	case Value::ARRAY:
		if (a.elements.size() != b.elements.size()) {
			out.push_back(at + ": " + std::to_string(a.elements.size()) + " elements against " +
				std::to_string(b.elements.size()));
			return;
		}
		for (size_t i = 0; i < a.elements.size(); ++i)
			compare(a.elements[i], b.elements[i], tolerance, at + "/" + std::to_string(i), out);
		return;
	case Value::OBJECT: {
		std::map<std::string, const Value *> left, right;
		for (const auto &m : a.members)
			left[m.first] = &m.second;
		for (const auto &m : b.members)
			right[m.first] = &m.second;
		for (const auto &l : left) {
			auto r = right.find(l.first);
			if (r == right.end())
				out.push_back(at + "/" + l.first + ": only in the first");
			else
				compare(*l.second, *r->second, tolerance, at + "/" + l.first, out);
		}
		for (const auto &r : right)
			if (!left.count(r.first))
				out.push_back(at + "/" + r.first + ": only in the second");
		return;
	}
	case Value::NIL: return;
	}
}

} // namespace

TEST(ExportersSideBySide, one_scene_differs_between_lines_only_where_their_rules_differ)
{
	test_support::ScratchFolder scratch;
	std::vector<Value> trees;
	for (const Line &line : LINES) {
		SCOPED_TRACE(line.name);
		const std::string text =
			export_with(line, scratch / (std::string(line.name).replace(7, 1, "_") + ".kvx"));
		Value tree;
		std::string error;
		ASSERT_TRUE(side_by_side::parse_kvx(text, tree, error)) << error;

		// Each column holds as the table says.
		bool sorted = true, nulls = false, smoothing = false;
		int most_digits = 0;
		walk(tree, [&](const Value &v) {
			for (size_t i = 1; i < v.members.size(); ++i)
				sorted = sorted && v.members[i - 1].first < v.members[i].first;
			for (const auto &m : v.members) {
				nulls = nulls || m.second.kind == Value::NIL;
				smoothing = smoothing || m.first == "smoothing";
			}
			if (v.kind == Value::NUMBER)
				most_digits = std::max(most_digits, significant_digits(v.text));
		});
		EXPECT_EQ(sorted, line.members_sorted);
		if (line.digits > 6) {
			EXPECT_GT(most_digits, 6) << "floats print with every digit";
		} else {
			EXPECT_LE(most_digits, line.digits);
		}
		if (!line.writes_nulls) {
			EXPECT_FALSE(nulls);
		}
		EXPECT_EQ(smoothing, line.writes_smoothing);
		std::set<std::string> nodes;
		ASSERT_NE(tree.find("nodes"), nullptr);
		all_node_names(*tree.find("nodes"), nodes);
		if (line.samples_every_node)
			EXPECT_EQ(animated_nodes(tree), nodes);
		else
			EXPECT_EQ(animated_nodes(tree), std::set<std::string>{"arm"});
		trees.push_back(tree);
	}

	// Beyond the columns, the content is the same: compared with the first line.
	const std::set<std::string> animated = animated_nodes(trees[0]);
	const Value reference = common_form(trees[0], animated);
	for (size_t i = 1; i < trees.size(); ++i) {
		const double tolerance = 5 * std::pow(10.0, 1 - std::min(LINES[0].digits, LINES[i].digits));
		std::vector<std::string> differences;
		compare(reference, common_form(trees[i], animated), std::max(tolerance, 1e-6), "", differences);
		std::string report;
		for (const std::string &d : differences)
			report += "  " + d + "\n";
		EXPECT_TRUE(differences.empty()) << LINES[0].name << " against " << LINES[i].name << ":\n" << report;
	}
}
