// What an export does to the file it is given: the table every exporter runs through its host.
#include "export_fixture.h"

#include "test_support/save_cases.h"

using test_support::SaveFailure;

namespace {

class CorwindSave : public CorwindExport, public ::testing::WithParamInterface<std::string>
{};

TEST_P(CorwindSave, keeps_what_the_path_names)
{
	load("hierarchy");
	initialize();
	// The shared cases know nothing of this host. They reach it through two callbacks, one that
	// exports to a path and one that gives the text expected for each kind of failure.
	test_support::SaveRoad road;
	road.export_to = [this](const std::string &path, std::string &log) {
		// Without this, the log of one export would still hold the messages of those before it.
		corwind_standin::host().messages.clear();
		const bool ok = export_command("-f " + path).code() == 0;
		log = corwind_standin::messages_text();
		return ok;
	};
	road.failure_text = [](const std::string &path, SaveFailure kind) {
		// Texts that stop at a colon or at "kept in " leave the rest open, since it depends on the
		// case.
		if (kind == SaveFailure::WRITE)
			return " - SJSON -> Disc\nCould not write " + path + ": ";
		if (kind == SaveFailure::NO_SPACE)
			return "Could not write " + path + ": No space left on device\n";
		if (kind == SaveFailure::FOLDER_FLUSH)
			return "Saved " + path + ", but the flush of its folder failed: Input/output error\n";
		if (kind == SaveFailure::KEPT)
			return "Could not write " + path + ": Input/output error; the old content is kept in ";
		if (kind == SaveFailure::NOT_COPIED)
			return "Could not write " + path + ": ";
		// Refused before the file was touched, saying why.
		const std::string open =
			" - SJSON -> Disc\nCould not open " + path + ": Cannot open file for output `" + path + "`: ";
		if (kind == SaveFailure::MISSING_FOLDER)
			return open + "No such file or directory\n";
		// This is the system's text for ENXIO, which a non-blocking open for writing gives on a
		// FIFO that nobody reads.
		if (kind == SaveFailure::NO_READER)
			return open + "No such device or address\n";
		return open;
	};
	test_support::run_save_case(GetParam(), road);
}

// The case names become test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CorwindSave, ::testing::ValuesIn(test_support::save_case_names()),
	[](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
