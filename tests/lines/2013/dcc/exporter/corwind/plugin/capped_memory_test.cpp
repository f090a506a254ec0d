// An export in a process whose address space is capped. A mesh whose triangle lists cannot be had is
// never asked for them: a broken one is still told by its own line, a sound one is refused for its
// size. Whatever else the export cannot have ends it with a line, its memory given back: the host
// goes on either way, and exports again.

#include "export_fixture.h"

#include "test_support/address_space.h"

#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace corwind_standin;

namespace {

// One fanned polygon of `triangles` triangles over four points, two uv sets of four uvs each, one
// material. Its vertex list is 0, then 1, 2 over and over, then 3: only the last triangle names
// vertex 3, which the corner search finds at the list's end.
const char FAN[] = R"({"nodes": [{"name": "m", "type": "material"},
	{"name": "sg", "type": "shading_group", "surface_shader": ["m"]}, {"name": "fan"},
	{"name": "fanShape", "type": "mesh", "parent": "fan", "points": [[0,0,0],[1,0,0],[0,1,0],[1,1,0]],
	 "normals": [[0,0,1],[0,0,1],[0,0,1],[0,0,1]],
	 "uv_sets": [{"name": "map0", "uvs": [[0,0],[1,0],[0,1],[1,1]]}, {"name": "map1", "uvs": [[0,0],[1,0],[0,1],[1,1]]}],
	 "polygons": [{"vertices": [0,1,2]}], "shading": [{"group": "sg", "polygons": [0]}]}]})";

Polygon &fan_polygon(Scene &scene, unsigned triangles)
{
	Polygon &p = scene.find("fanShape")->mesh->polygons[0];
	p.vertices.assign(triangles + 2, 1);
	for (unsigned v = 2; v < triangles + 2; v += 2)
		p.vertices[v] = 2;
	p.vertices.front() = 0;
	p.vertices.back() = 3;
	p.triangles.clear();
	for (int k = 1; k <= int(triangles); ++k)
		p.triangles.push_back({0, k, k + 1});
	return p;
}

// 200,000 triangles: four index lists of 2.4 MB, and the room of the cap is 6 MB (the polygon's
// vertex list, which the host copies out once for the walk, takes 0.8 MB of it).
constexpr unsigned TRIANGLES = 200000;
constexpr uint64_t ROOM = 6u << 20;

const char OUT_OF_MEMORY[] = "The export ran out of memory and was stopped.\n";

const char SOUND_BUT_TOO_BIG[] = "Mesh fan has more triangles than the memory left can hold.\n";

class CappedExport2013 : public Export2013
{
protected:
	// In a child process capped at the address space it starts with and ROOM more: the export by
	// command fails, its log holds `line`, and no file is written. The child ends 0 when
	// all of that holds and prints the log when it does not.
	void export_fails_under_the_cap(const std::string &path, const std::string &line)
	{
		if (!test_support::cap_address_space(ROOM)) {
			std::fprintf(stderr, "setrlimit failed\n");
			_exit(2);
		}
		const size_t from = host().messages.size();
		const bool ok = export_command("-f " + path).ok();
		const std::string log = messages_since(from);
		const bool held = !ok && log.find(line) != std::string::npos && !file_exists(path);
		if (!held)
			std::fprintf(stderr, "export %s:\n%s\n", ok ? "succeeded" : "failed", log.c_str());
		_exit(held ? 0 : 1);
	}
};

} // namespace

TEST_F(CappedExport2013, a_mesh_whose_lists_cannot_be_had_is_told_broken_or_too_big_and_the_host_goes_on)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	const struct
	{
		const char *name;
		std::function<void(Polygon &)> break_it;
		const char *line; // the export's failure
	} cases[] = {
		{"first triangle names a missing vertex", [](Polygon &p) { p.vertices.front() = 4; },
			"Index out of range for position-channel!\n"},
		{"last triangle names a missing vertex", [](Polygon &p) { p.vertices.back() = 4; },
			"Index out of range for position-channel!\n"},
		{"last corner names a missing uv",
			[](Polygon &p) {
				std::vector<int> &uvs = p.uvs["map1"];
				uvs.assign(p.vertices.size(), 0);
				uvs.back() = 4;
			},
			"Index out of range for uv-channel: map1!\n"},
		{"sound", [](Polygon &) {}, SOUND_BUT_TOO_BIG},
	};
	initialize();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		load_text(FAN);
		c.break_it(fan_polygon(scene(), TRIANGLES));
		const std::string path = out("fan.kvx");
		EXPECT_EXIT(export_fails_under_the_cap(path, c.line), testing::ExitedWithCode(0), "");
		// Without the cap the broken meshes fail with the same line and the sound one is written.
		const size_t from = host().messages.size();
		const bool sound = c.line == SOUND_BUT_TOO_BIG;
		EXPECT_EQ(export_command("-f " + path).ok(), sound);
		if (!sound) {
			EXPECT_NE(messages_since(from).find(c.line), std::string::npos) << messages_since(from);
		}
		EXPECT_EQ(file_exists(path), sound);
		std::remove(path.c_str());
	}
}

// 300 meshes of 10,000 triangles, each mesh's lists asked for without a look at the room, outgrow 24
// MB of room: the export by command, then by translator, fails with its line and no file; then
// the sample exports as ever, and the plug-in unloads with nothing of the failed exports left.
TEST_F(CappedExport2013, many_small_meshes_that_outgrow_the_room_fail_the_export_and_the_next_one_is_written)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	initialize();
	load_text(many_small_meshes(300, 10000));
	const auto out_of_room = [this] {
		if (!test_support::cap_address_space(24u << 20)) {
			std::fprintf(stderr, "setrlimit failed\n");
			_exit(2);
		}
		const std::string path = out("many.kvx");
		const size_t from = host().messages.size();
		const bool by_command = export_command("-f " + path).ok();
		const bool by_translator = export_translator(path).ok();
		const std::string log = messages_since(from);
		size_t lines = 0;
		for (size_t at = log.find(OUT_OF_MEMORY); at != std::string::npos;
			 at = log.find(OUT_OF_MEMORY, at + 1))
			++lines;
		load("shaded_mesh");
		const bool next = export_command("-f " + out("next.kvx")).ok() &&
			read_text(out("next.kvx")) == expected("shaded_mesh");
		uninitialize();
		const bool held = !by_command && !by_translator && lines == 2 && !file_exists(path) && next;
		if (!held)
			std::fprintf(stderr, "%s\nnext %s\n", log.c_str(), next ? "written" : "failed");
		_exit(held ? 0 : 1);
	};
	EXPECT_EXIT(out_of_room(), testing::ExitedWithCode(0), "");
}
