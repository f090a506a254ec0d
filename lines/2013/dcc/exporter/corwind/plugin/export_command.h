#pragma once

// The two ways the host starts an export: the script command kvx_export (-f/-file PATH, -h/-hidden,
// -a/-animations, -s/-selected) and the write-only file translator LumbrikIntermediate (an option
// text and an access mode from the export dialog). Both classes live in the foundation's default
// allocator through their own operator new and delete; the host makes them with their creators and
// deletes them through their virtual destructors.

#include "export_settings.h"

#include "corwind/corwind_plugin.h"

#include <cstddef>

namespace gorvane {

// Runs one export with the settings on a temporary allocator of the calling thread; the log goes to
// the host's script output. True when the file was written. An export (by command or translator)
// that runs out of memory stops, gives back what it took and fails with the line "The export ran
// out of memory and was stopped."; the host carries on.
bool run_export(ExportSettings &settings);

class ExportCommand : public CorwindCommand
{
public:
	// A new command as void*, or null when no memory is left.
	static void *creator();
	// Null when the default allocator gives nothing (the new-expression then constructs nothing).
	static void *operator new(std::size_t size) noexcept;
	static void operator delete(void *p);

	// Parses the flags into the settings (kept as they were when the flags do not parse) and exports.
	CorwindStatus do_it(const CorwindArgList &args) override;
	// An export cannot be undone: always failure.
	CorwindStatus undo_it() override;
	// The last export again, with the same settings.
	CorwindStatus redo_it() override;

	ExportSettings settings;

private:
	// The text settings.path points at, kept while the host keeps the command (redo).
	CorwindString _path;
};

class IntermediateTranslator : public CorwindFileTranslator
{
public:
	static void *creator();
	static void *operator new(std::size_t size) noexcept;
	static void operator delete(void *p);

	// Exports to the file; access mode 6 exports the selection. The whole log is shown at the end.
	CorwindStatus writer(const CorwindFileObject &file, const CorwindString &options, int mode) override;
	bool have_read_method() const override { return false; }
	bool have_write_method() const override { return true; }
	CorwindString default_extension() const override { return CorwindString("kvx"); }
	bool can_be_opened() const override { return false; }
};

} // namespace gorvane
