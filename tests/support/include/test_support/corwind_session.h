#pragma once

// The Corwind stand-in host made ready for one test of a kvx_exporter plug-in, whatever its line:
// the host reset, a scratch folder for outputs, the object the host would hand a plug-in loaded
// from a file in that folder and, when an option script is given, a copy of it on
// CORWIND_SCRIPT_PATH. Everything is undone when the session dies. For test programs that link the
// stand-in (header only: test_support itself does not).

#include "corwind/standin.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <cstdlib>
#include <string>

namespace test_support {

class CorwindSession
{
public:
	// `plugin_file`: where the plug-in would lie inside the scratch folder ("plugin/kvx_exporter.so").
	explicit CorwindSession(const std::string &plugin_file, const std::string &option_script = "")
		: _with_script(!option_script.empty())
	{
		corwind_standin::reset();
		if (_with_script) {
			make_folder(_scratch / "scripts");
			write_text(_scratch / "scripts/kvx_exporter_options.vrl", read_text(option_script));
			setenv("CORWIND_SCRIPT_PATH", (_scratch / "scripts").c_str(), 1);
			unsetenv("CORWIND_LOCATION");
		}
		plugin = corwind_standin::plugin_object(_scratch / plugin_file);
	}
	~CorwindSession()
	{
		corwind_standin::reset();
		if (_with_script)
			unsetenv("CORWIND_SCRIPT_PATH");
	}
	CorwindSession(const CorwindSession &) = delete;
	CorwindSession &operator=(const CorwindSession &) = delete;

	const std::string &dir() const { return _scratch.path(); }

private:
	ScratchFolder _scratch;
	bool _with_script;

public:
	CorwindObject plugin;
};

} // namespace test_support
