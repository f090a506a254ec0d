#include "export_fixture.h"

#include "plugin_registration.h"

#include <cstdlib>

using namespace corwind_standin;

std::string sample(const char *name) { return std::string(CORWIND_SAMPLES_DIR) + "/" + name + ".json"; }

std::string many_small_meshes(unsigned meshes, unsigned triangles)
{
	// The list opens with the 0 that starts the fan. The loop below adds triangles + 1 entries, so
	// 4 triangles give 0,1,2,1,2,1: six vertices, two more than the triangles.
	std::string transforms, parents, shading, vertices = "0";
	for (unsigned i = 0; i < meshes; ++i) {
		const std::string name = "\"t" + std::to_string(i) + "\"";
		transforms += "{\"name\": " + name + "}, ";
		parents += (i ? ", " : "") + name;
		// Instance i is the transform at place i in the parent list, so both strings must grow in
		// the same order.
		shading += (i ? ", " : "") + std::string("{\"group\": \"sg\", \"polygons\": [0], \"instance\": ") +
			std::to_string(i) + "}";
	}
	for (unsigned v = 0; v <= triangles; ++v)
		vertices += v % 2 ? ",2" : ",1";
	return R"({"nodes": [{"name": "m", "type": "material"},
		{"name": "sg", "type": "shading_group", "surface_shader": ["m"]}, )" +
		transforms + R"({"name": "shape", "type": "mesh", "parent": [)" + parents +
		R"(], "points": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "normals": [[0, 0, 1], [0, 0, 1], [0, 0, 1]],
		"polygons": [{"vertices": [)" +
		vertices + "]}], \"shading\": [" + shading + "]}]}";
}

std::string expected(const char *name) { return read_text(std::string(EXPECTED_DIR) + "/" + name + ".kvx"); }

std::string messages_since(size_t from)
{
	std::string text;
	for (size_t i = from; i < host().messages.size(); ++i)
		text += host().messages[i].text;
	return text;
}

void Export2013::SetUp()
{
	_session = std::make_unique<test_support::CorwindSession>("plugin/kvx_exporter.so", OPTION_SCRIPT);
	// The host generation this build is for: mesh 295, skin cluster 672.
	host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
	_dir = _session->dir();
	_plugin = _session->plugin;
}

void Export2013::TearDown()
{
	uninitialize();
	_session.reset();
}

void Export2013::load(const char *name)
{
	std::string error;
	// A failed ASSERT leaves only this helper; the calling test goes on.
	ASSERT_TRUE(load_scene(sample(name), error)) << error;
}

void Export2013::load_text(const std::string &json)
{
	std::string error;
	ASSERT_TRUE(load_scene_text(json, "test.json", error)) << error;
}

void Export2013::initialize()
{
	ASSERT_EQ(gorvane::initialize_plugin(_plugin).code(), 0) << messages_text();
	_loaded = true;
}

void Export2013::uninitialize()
{
	// The flag makes a second call harmless: a test may unload the plug-in itself and TearDown
	// still comes here.
	if (_loaded)
		gorvane::uninitialize_plugin(_plugin);
	_loaded = false;
}

CorwindStatus Export2013::export_command(const std::string &arguments)
{
	return run_command("kvx_export " + arguments);
}

CorwindStatus Export2013::export_translator(const std::string &file, const std::string &options, int mode)
{
	return run_translator_writer("LumbrikIntermediate", file, options, mode);
}

DirectExport::DirectExport() : log(allocator), exporter(allocator, log, settings), db(allocator)
{
	CorwindGlobal::get_active_selection_list(*exporter.selection);
}

CorwindDagPath DirectExport::path(const char *name)
{
	CorwindDagPath p;
	CorwindDagPath::get_a_path_to(object_of(host().scene.find(name)), p);
	return p;
}
