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

#define TESSARY_DECLARE_RUNNER(ns) \
	namespace ns { \
	namespace standin_host { \
	/* Exports the scene through the plug-in library `library` (a dlopen handle); prints the result */ \
	/* code and the progress window's log. Returns the plug-in's result code, or -1 when the export */ \
	/* could not be made. */ \
	int run_export(void *library, const tessary_standin::RunOptions &options); \
	} \
	}

TESSARY_DECLARE_RUNNER(tessary_text8)
TESSARY_DECLARE_RUNNER(tessary_text16)
