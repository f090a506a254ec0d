// What an export asks of its allocator. The command exports on a temporary allocator that gives
// nothing back before the export ends, so every byte asked for is held to the end: a list grown
// one push at a time keeps its outgrown blocks, and a record copied into the database is there
// twice. An export asks for each list once, at its size, and moves its records into the database.

#include "export_fixture.h"

#include "foundation/io/save_output_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "kvx_scene/write_scene_text.h"

#include <string>

using namespace corwind_standin;

namespace {

// Adds up every byte asked for and takes it from the default allocator.
class AskedBytes : public gorvane::Allocator
{
public:
	AskedBytes() : gorvane::Allocator(nullptr), _backing(*gorvane::memory_globals::default_allocator()) {}
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		asked += size;
		return _backing.allocate(size, alignment);
	}
	void deallocate(void *p) override { _backing.deallocate(p); }

	uint64_t asked = 0;

private:
	gorvane::Allocator &_backing;
};

// Beside its lists, an export asks for names, records, channel lists and log lines: a few KiB.
constexpr uint64_t SMALL_BYTES = 8 * 1024;

// The bytes of the geometry's lists: the streams' data, the index lists and the primitives.
uint64_t list_bytes(const gorvane::Geometry &g)
{
	uint64_t n = 0;
	for (const gorvane::Stream &s : g.streams)
		n += s.data.capacity();
	for (const gorvane::Vector<unsigned> &list : g.indices.streams)
		n += uint64_t(list.capacity()) * sizeof(unsigned);
	for (const gorvane::Geometry::Material &m : g.materials)
		n += uint64_t(m.primitives.capacity()) * sizeof(unsigned);
	return n;
}

// A side x side grid in quads with every kind of stream: tangents and binormals, colours with
// alpha, two uv sets; the quads alternate between two shading groups.
std::string striped_grid(unsigned side)
{
	std::string points, vectors, colors, uvs, polygons, even, odd;
	for (unsigned r = 0; r < side; ++r)
		for (unsigned c = 0; c < side; ++c) {
			const std::string at = std::to_string(c) + "," + std::to_string(r);
			const char *comma = points.empty() ? "" : ",";
			points += comma + ("[" + at + ",0]");
			vectors += comma + std::string("[0,0,1]");
			colors += comma + ("[" + at + ",1,0.5]");
			uvs += comma + ("[" + at + "]");
		}
	for (unsigned r = 0; r + 1 < side; ++r)
		for (unsigned c = 0; c + 1 < side; ++c) {
			const unsigned a = r * side + c, p = r * (side - 1) + c;
			polygons += std::string(polygons.empty() ? "" : ",") + "{\"vertices\":[" + std::to_string(a) +
				"," + std::to_string(a + 1) + "," + std::to_string(a + 1 + side) + "," +
				std::to_string(a + side) + "]}";
			std::string &group = p % 2 ? odd : even;
			group += (group.empty() ? "" : ",") + std::to_string(p);
		}
	return R"({"nodes": [{"name": "m0", "type": "material"}, {"name": "m1", "type": "material"},
		{"name": "sg0", "type": "shading_group", "surface_shader": ["m0"]},
		{"name": "sg1", "type": "shading_group", "surface_shader": ["m1"]},
		{"name": "striped"}, {"name": "stripedShape", "type": "mesh", "parent": "striped", "points": [)" +
		points + "], \"normals\": [" + vectors + "], \"binormals\": [" + vectors + "], \"tangents\": [" +
		vectors + "], \"color_sets\": [{\"name\": \"tint\", \"colors\": [" + colors +
		"]}], \"uv_sets\": [{\"name\": \"map1\", \"uvs\": [" + uvs + "]}, {\"name\": \"map2\", \"uvs\": [" +
		uvs + "]}], \"polygons\": [" + polygons + "], \"shading\": [{\"group\": \"sg0\", \"polygons\": [" +
		even + "]}, {\"group\": \"sg1\", \"polygons\": [" + odd + "]}]}]}";
}

class ExportMemory2013 : public Export2013
{};

} // namespace

TEST_F(ExportMemory2013, a_mesh_asks_for_each_list_once_at_its_size_and_is_stored_without_a_copy)
{
	initialize();
	const struct
	{
		const char *name; // the mesh's transform
		std::string scene; // a JSON description; "" for build_grid's grid of 1600 vertices
		uint32_t polygons; // all quads
	} cases[] = {
		{"grid", "", 39 * 39},
		{"striped", striped_grid(24), 23 * 23},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.scene.empty()) {
			scene() = Scene();
			build_grid(scene(), c.name, 1600);
		} else {
			load_text(c.scene);
		}
		AskedBytes a;
		gorvane::StringStream log(a);
		gorvane::ExportSettings settings;
		gorvane::CorwindExporter exporter(a, log, settings);
		gorvane::SceneDatabase db(a);
		const uint64_t before = a.asked;
		ASSERT_TRUE(exporter.export_mesh(db, c.name, DirectExport::path(c.name))) << log.c_str();
		const uint64_t asked = a.asked - before;

		const gorvane::Geometry &g = *gorvane::find_geometry(db, c.name);
		for (const gorvane::Vector<unsigned> &list : g.indices.streams) {
			EXPECT_EQ(list.size(), 6 * c.polygons);
			EXPECT_EQ(list.capacity(), list.size());
		}
		for (const gorvane::Geometry::Material &m : g.materials)
			EXPECT_EQ(m.primitives.capacity(), m.primitives.size());
		// The polygons' first triangles live as long as the mesh's export, on the same allocator.
		const uint64_t first_triangles = (c.polygons + 1) * sizeof(uint32_t);
		EXPECT_LE(asked, list_bytes(g) + first_triangles + SMALL_BYTES);
		EXPECT_GE(asked, list_bytes(g) + first_triangles);
	}
}

TEST_F(ExportMemory2013, sampled_transforms_are_stored_without_a_copy)
{
	initialize();
	load_text(R"({"playback": {"min": 0, "max": 100}, "nodes": [{"name": "a",
		"keys": [{"time": 0, "translate": [0, 0, 0]}, {"time": 100, "translate": [300, 0, 0]}]}]})");
	const uint64_t samples = 3001;
	AskedBytes a;
	gorvane::StringStream log(a);
	gorvane::ExportSettings settings;
	const std::string path = out("a.kvx");
	settings.path = path.c_str();
	uint64_t asked;
	{
		gorvane::CorwindExporter exporter(a, log, settings);
		const uint64_t before = a.asked;
		ASSERT_TRUE(exporter.export_scene()) << log.c_str();
		asked = a.asked - before;
	}
	ASSERT_NE(read_text(path).find("size = 3001\n"), std::string::npos);
	// A time and a matrix a sample, and the text's two blocks on their way to the file.
	const uint64_t held = samples * (sizeof(float) + 64) + gorvane::SCENE_TEXT_BLOCK_SIZE +
		gorvane::SaveOutputBuffer::BLOCK_SIZE;
	EXPECT_LE(asked, held + SMALL_BYTES);
	EXPECT_GE(asked, held);
}
