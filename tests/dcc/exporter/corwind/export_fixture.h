#pragma once

// A stand-in host with the plug-in's core loaded in-process, a scratch folder for the output and
// the option script on CORWIND_SCRIPT_PATH.

#include "corwind/standin.h"

#include <gtest/gtest.h>

#include <string>

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
std::string sample(const char *name);
std::string expected(const char *name);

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
	corwind_standin::Scene &scene() { return corwind_standin::host().scene; }

	std::string _dir;
	CorwindObject _plugin;
	bool _loaded = false;
};
