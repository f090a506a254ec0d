#pragma once

// Loads the built plug-ins with dlopen and runs exports through them as the host does, with a
// scripted user at the dialogs.

#include "tessary/standin.h"

#include <string>
#include <vector>

namespace kv_test {

class Plugin
{
public:
	explicit Plugin(const char *path);
	~Plugin();
	void *symbol(const char *name) const;
	TessaryClassInfo *class_info() const;
	void *_library;
};

struct UiScript
{
	bool cancel = false;
	bool hidden = false;
	bool animations_only = false;
	// Radio choice: -1 leaves the dialog's initial choice.
	int selected = -1;
};

struct ExportRun
{
	int result = -1;
	std::string log; // the progress window's log text
	std::vector<dialogs::MessageBoxRecord> boxes;
};

// One export of the open scene through a UTF-16 (2018) plug-in.
ExportRun run(const Plugin &plugin, standin_host::HostSession &session, const std::string &out,
	const UiScript &ui, uint32_t options = 0);

// The log's lines without their "\r\n" ends; a last line without a line end is kept.
std::vector<std::string> log_lines(const std::string &log);

} // namespace kv_test
