#pragma once

// A stand-in host with the plug-in's core loaded in-process, a scratch folder for the output and
// the option script on CORWIND_SCRIPT_PATH.

#include "corwind_exporter.h"
#include "scene_tree/scene_tree_allocator.h"

#include "corwind/standin.h"
#include "foundation/memory/temp_allocator.h"
#include "test_support/corwind_session.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using test_support::file_exists;
using test_support::read_text;

std::string sample(const char *name);
std::string expected(const char *name);
// Whether the foundation's own reader takes the file (a failure is added with its reason).
bool reads_back(const std::string &path);

class CorwindExport : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Loads a sample scene by name ("hierarchy").
	void load(const char *name);
	// Initializes the plug-in; status 0 expected.
	void initialize();
	void uninitialize();
	CorwindStatus export_command(const std::string &arguments);
	CorwindStatus export_translator(const std::string &file, const std::string &options, int mode);
	std::string out(const char *name) const { return _dir + "/" + name; }
	std::string out(const std::string &name) const { return _dir + "/" + name; }
	corwind_standin::Scene &scene() { return corwind_standin::host().scene; }

	std::unique_ptr<test_support::CorwindSession> _session;
	std::string _dir;
	CorwindObject _plugin;
	bool _loaded = false;
};

// An exporter with a database of its own, to look at what an export builds. Needs the memory
// services (an initialized plug-in).
struct DirectExport
{
	DirectExport();

	// The first path to the named transform.
	static CorwindDagPath path(const char *name);
	bool export_mesh(const char *transform) { return exporter.export_mesh(db, transform, path(transform)); }

	gorvane::TempAllocator<1024> allocator;
	gorvane::StringStream log;
	gorvane::ExportSettings settings;
	gorvane::CorwindExporter exporter;
	gorvane::SceneTreeAllocator tree_allocator;
	scene_tree_sdk::SceneDatabase db;
};
