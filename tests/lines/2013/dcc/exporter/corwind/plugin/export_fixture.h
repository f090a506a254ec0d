#pragma once

// The stand-in host with the 2013 exporter's core loaded in-process: a scratch folder for the
// output, the option script on CORWIND_SCRIPT_PATH, the plug-in initialised per test.

#include "corwind_exporter.h"

#include "corwind/standin.h"
#include "foundation/memory/temp_allocator.h"
#include "kvx_scene/scene_database.h"
#include "test_support/corwind_session.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using test_support::file_exists;
using test_support::read_text;

std::string sample(const char *name);
// A scene of `meshes` meshes of `triangles` triangles each: one mesh shape, a fanned polygon over
// three vertices, instanced under that many transforms (each instance shaded), so that the scene
// stays small for the host while every mesh's lists, under 1 MiB, are asked for without a look at
// the room, and all of them together outgrow it.
std::string many_small_meshes(unsigned meshes, unsigned triangles);
// The checked-in expected file's text.
std::string expected(const char *name);

// The text of the messages from `from` on (the host keeps every one).
std::string messages_since(size_t from);

class Export2013 : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	void load(const char *name);
	// Replaces the scene with a JSON description.
	void load_text(const std::string &json);
	void initialize();
	void uninitialize();
	CorwindStatus export_command(const std::string &arguments);
	CorwindStatus export_translator(const std::string &file, const std::string &options = "", int mode = 5);
	std::string out(const std::string &name) const { return _dir + "/" + name; }
	corwind_standin::Scene &scene() { return corwind_standin::host().scene; }

	std::unique_ptr<test_support::CorwindSession> _session;
	std::string _dir;
	CorwindObject _plugin;
	bool _loaded = false;
};

// An exporter with a database of its own, to look at what one step builds (needs the memory
// globals: an initialised plug-in).
struct DirectExport
{
	DirectExport();

	// The first path to the named node.
	static CorwindDagPath path(const char *name);
	bool export_mesh(const char *transform) { return exporter.export_mesh(db, transform, path(transform)); }
	std::string log_text() { return std::string(log.c_str()); }

	gorvane::TempAllocator allocator;
	gorvane::StringStream log;
	gorvane::ExportSettings settings;
	gorvane::CorwindExporter exporter;
	gorvane::SceneDatabase db;
};
