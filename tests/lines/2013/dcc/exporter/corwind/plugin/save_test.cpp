// What an export does to the file it is given: the table every exporter runs through its host.
#include "export_fixture.h"

#include "test_support/save_cases.h"

using test_support::SaveFailure;

namespace {

class Save2013 : public Export2013, public ::testing::WithParamInterface<std::string>
{};

TEST_P(Save2013, keeps_what_the_path_names)
{
	// The scene has to be loaded before the road runs, because export_to only issues the export
	// command and loads nothing itself.
	initialize();
	load("hierarchy");
	test_support::SaveRoad road;
	road.export_to = [this](const std::string &path, std::string &log) {
		// Counted before the command runs, so the log holds only what this export added and not
		// the messages of loading or of an earlier export.
		const size_t from = corwind_standin::host().messages.size();
		const bool ok = export_command("-f " + path).ok();
		log = messages_since(from);
		return ok;
	};
	// A text that ends in a newline is the whole message; one that ends in a colon or in "kept in"
	// stops before a part this table leaves open.
	road.failure_text = [](const std::string &path, SaveFailure kind) -> std::string {
		if (kind == SaveFailure::NO_SPACE)
			return "Cannot replace output " + path + ": No space left on device\n";
		if (kind == SaveFailure::FOLDER_FLUSH)
			return "Saved output " + path + ", but the flush of its folder failed: Input/output error\n";
		if (kind == SaveFailure::KEPT)
			return "Cannot replace output " + path + ": Input/output error; the old content is kept in ";
		if (kind == SaveFailure::NOT_COPIED)
			return "Cannot replace output " + path + ": ";
		if (kind == SaveFailure::WRITE)
			return "Cannot write output " + path + ": ";
		// Refused before the file was touched, saying why.
		if (kind == SaveFailure::MISSING_FOLDER)
			return "Cannot open output " + path + ": No such file or directory\n";
		if (kind == SaveFailure::NO_READER)
			return "Cannot open output " + path + ": No such device or address\n";
		// Kinds without a branch above end here, so a new SaveFailure gets the open-failure
		// wording until it has its own.
		return "Cannot open output " + path + ": ";
	};
	test_support::run_save_case(GetParam(), road);
}

INSTANTIATE_TEST_SUITE_P(Cases, Save2013, ::testing::ValuesIn(test_support::save_case_names()),
	[](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
