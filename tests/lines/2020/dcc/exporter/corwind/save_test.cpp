// What an export does to the file it is given: the table every exporter runs through its host.
#include "export_fixture.h"

#include "foundation/io/system_file.h"
#include "test_support/save_cases.h"

#include <errno.h>
#include <unistd.h>

using test_support::SaveFailure;

namespace {

class CorwindSave : public CorwindExport, public ::testing::WithParamInterface<std::string>
{};

TEST_P(CorwindSave, keeps_what_the_path_names)
{
	load_file(sample_scene("hierarchy"));
	test_support::SaveRoad road;
	road.export_to = [this](const std::string &path, std::string &log) {
		host().messages.clear();
		// The line's file system logs to the standard streams what it tells beside a result.
		::testing::internal::CaptureStdout();
		::testing::internal::CaptureStderr();
		const bool ok = export_command("-f " + path).code() == 0;
		const std::string out = ::testing::internal::GetCapturedStdout();
		log = corwind_standin::messages_text() + out + ::testing::internal::GetCapturedStderr();
		return ok;
	};
	road.failure_text = [](const std::string &path, SaveFailure kind) {
		if (kind == SaveFailure::WRITE)
			return " - SJSON -> Disc\nCould not write the output file " + path + ": ";
		if (kind == SaveFailure::NO_SPACE)
			return "Could not write the output file " + path + ": No space left on device\n";
		if (kind == SaveFailure::FOLDER_FLUSH)
			return "Could not write the output file " + path +
				": saved, but the flush of its folder failed: Input/output error\n";
		if (kind == SaveFailure::KEPT)
			return "Could not write the output file " + path +
				": Input/output error; the old content is kept in ";
		if (kind == SaveFailure::NOT_COPIED)
			return "Could not write the output file " + path + ": ";
		// The platform's codes: path not found 3, access denied 5; other system errors as they are.
		// A refusal the code does not tell says why after it.
		const char *code = kind == SaveFailure::MISSING_FOLDER ? "3'\n"
			: kind == SaveFailure::DENIED                      ? "5'"
			: kind == SaveFailure::NO_READER                   ? "6'\n"
															   : "";
		return " - SJSON -> Disc\nCould not open the output file " + path +
			": Cannot open file for output `" + path +
			"`, make sure that you have write permission to it. GetLastError: '" + code;
	};
	// The line closes what it wrote through its own file calls.
	road.fail_close = [](bool failing) {
		static gorvane::system_file::Platform saved;
		if (!failing) {
			gorvane::system_file::platform() = saved;
			return;
		}
		saved = gorvane::system_file::platform();
		gorvane::system_file::platform().close = [](int fd) {
			::close(fd);
			errno = EIO;
			return -1;
		};
	};
	test_support::run_save_case(GetParam(), road);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorwindSave, ::testing::ValuesIn(test_support::save_case_names()),
	[](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
