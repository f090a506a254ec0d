#pragma once

// The stand-in host with this build's exporter core in-process (its memory globals started as the
// plug-in's load starts them), a scratch folder for outputs, and a runner of corwind_host with the
// built plug-in.

#include "corwind/standin.h"
#include "test_support/corwind_session.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using test_support::file_exists;
using test_support::read_text;

std::string sample_scene(const char *name);
std::string test_scene(const char *name);
std::string expected_file(const char *name);
// Runs a shell command line; its standard output and error, and its exit code.
std::string run(const std::string &command, int &exit_code);

class CorwindExport : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// A scene description as JSON text; fails the test when the stand-in refuses it.
	void load_text(const std::string &json);
	void load_file(const std::string &path);
	void initialize();
	void uninitialize();
	// Runs "kvx_export " + arguments with the registered command.
	CorwindStatus export_command(const std::string &arguments);
	std::string out(const std::string &name) const { return _dir + "/" + name; }
	corwind_standin::Host &host() { return corwind_standin::host(); }

	std::unique_ptr<test_support::CorwindSession> _session;
	std::string _dir;
	CorwindObject _plugin;
	bool _loaded = false;
};
