// An export in a process whose address space is capped. The line's allocators end the process when
// the system refuses them memory, so a mesh whose triangle lists cannot be had is never asked for
// them: a broken one is still told by its own line, a sound one is refused for its size, and the
// host goes on either way.

#include "export_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace corwind_standin;

namespace {

// The process's address space in bytes, as /proc/self/status tells it; 0 when it cannot be read.
uint64_t address_space_in_use()
{
	std::FILE *status = std::fopen("/proc/self/status", "r");
	unsigned long long kib = 0;
	char line[256];
	while (status && std::fgets(line, sizeof line, status)) {
		if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1)
			break;
	}
	if (status)
		std::fclose(status);
	return uint64_t(kib) * 1024;
}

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

const char SOUND_BUT_TOO_BIG[] = "Mesh fan has more triangles than the memory left can hold.\n";

class CappedExport2013 : public Export2013
{
protected:
	// In a child process capped at the address space it starts with and ROOM more: the export by
	// command fails, its log holds `line`, and no file is written. The child ends 0 when
	// all of that holds and prints the log when it does not.
	void export_fails_under_the_cap(const std::string &path, const std::string &line)
	{
		rlimit limit;
		limit.rlim_cur = limit.rlim_max = rlim_t(address_space_in_use() + ROOM);
		if (setrlimit(RLIMIT_AS, &limit) != 0) {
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
	if (!ADDRESS_SPACE_CAN_BE_CAPPED)
		GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any cap a test can set";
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
