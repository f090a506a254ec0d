// What an export does to the file it is given: the table every exporter runs through its host.
#include "plugin_harness.h"

#include "test_support/save_cases.h"

#include <gtest/gtest.h>

using kv_test::Plugin;
using standin_host::HostSession;
using test_support::SaveFailure;

namespace {

class KvExporterSave : public ::testing::TestWithParam<std::string>
{};

TEST_P(KvExporterSave, KeepsWhatThePathNames)
{
	Plugin plugin(KV_EXPORTER_2018);
	HostSession session(tessary_standin::load_scene(std::string(TESSARY_SAMPLE_SCENES) + "/hierarchy.json"));
	test_support::SaveRoad road;
	road.export_to = [&](const std::string &path, std::string &log) {
		const kv_test::ExportRun r = kv_test::run(plugin, session, path, kv_test::UiScript());
		log = r.log;
		return r.result == 1;
	};
	road.failure_text = [](const std::string &path, SaveFailure kind) {
		if (kind == SaveFailure::WRITE)
			return "Could not write file: " + path + " (Cannot write `" + path + "`: ";
		if (kind == SaveFailure::NO_SPACE)
			return "Could not write file: " + path + " (No space left on device)\r\n";
		if (kind == SaveFailure::FOLDER_FLUSH)
			return "Saved file: " + path + ", but the flush of its folder failed (Input/output error)\r\n";
		if (kind == SaveFailure::KEPT)
			return "Could not write file: " + path + " (Input/output error; the old content is kept in ";
		if (kind == SaveFailure::NOT_COPIED)
			return "Could not write file: " + path + " (";
		// Refused before the file was touched, saying why.
		const std::string open =
			"Could not write file: " + path + " (Cannot open file for output `" + path + "`: ";
		if (kind == SaveFailure::MISSING_FOLDER)
			return open + "No such file or directory)\r\n";
		if (kind == SaveFailure::NO_READER)
			return open + "No such device or address)\r\n";
		return open;
	};
	// The plug-in links its own copy of the save library; the core tests fail its calls.
	road.calls_reachable = false;
	test_support::run_save_case(GetParam(), road);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvExporterSave, ::testing::ValuesIn(test_support::save_case_names()),
	[](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
