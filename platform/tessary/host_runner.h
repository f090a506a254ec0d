#pragma once

// One export through a loaded plug-in, as tessary_host runs it; compiled once per text width.

#include <string>

namespace tessary_standin {

struct RunOptions
{
	std::string scene;
	std::string out;
	bool cancel = false;
	bool selected = false;
	bool hidden = false;
	bool animations_only = false;
};

} // namespace tessary_standin

// A runner's own file has the SDK open its width's namespace inline, and reopens it inline here;
// the other width's namespace, and both in a file without the SDK, are plain.
#if defined(TESSARY_TEXT_8BIT) && TESSARY_TEXT_8BIT
#define TESSARY_RUNNER_NAMESPACE_8 inline namespace
#define TESSARY_RUNNER_NAMESPACE_16 namespace
#elif defined(TESSARY_TEXT_8BIT)
#define TESSARY_RUNNER_NAMESPACE_8 namespace
#define TESSARY_RUNNER_NAMESPACE_16 inline namespace
#else
#define TESSARY_RUNNER_NAMESPACE_8 namespace
#define TESSARY_RUNNER_NAMESPACE_16 namespace
#endif

// Exports the scene through the plug-in library `library` (a dlopen handle); prints the result code
// and the progress window's log. Returns the plug-in's result code, or -1 when the export could not
// be made.
TESSARY_RUNNER_NAMESPACE_8 tessary_text8
{
	namespace standin_host {
	int run_export(void *library, const tessary_standin::RunOptions &options);
	}
}
TESSARY_RUNNER_NAMESPACE_16 tessary_text16
{
	namespace standin_host {
	int run_export(void *library, const tessary_standin::RunOptions &options);
	}
}
