#pragma once

// The script command kvx_export (flags -f/-file PATH, -h/-hidden, -a/-animations, -s/-selected),
// the only way to start an export of this line. The host makes a command object through
// `creator` for every call (in the foundation's default allocator) and deletes it through its
// virtual destructor. The command keeps its own copy of the path, so that redo_it exports again
// with the last path and flags.

#include "export_settings.h"

#include "corwind/corwind_plugin.h"
#include "foundation/collection/dynamic_string.h"

namespace gorvane {

class ExportCommand : public CorwindCommand
{
public:
	ExportCommand();
	// A CorwindCommand* as void*; null when the allocation fails.
	static void *creator();
	static void *operator new(size_t size);
	// Frees through the default allocator.
	static void operator delete(void *p);

	// Parses the flags, sets the result to the path and exports. Failure (1) without -file.
	CorwindStatus do_it(const CorwindArgList &args) override;
	// An export cannot be undone: always failure (1).
	CorwindStatus undo_it() override;
	// Exports again with the settings as they stand.
	CorwindStatus redo_it() override;

	ExportSettings settings;

private:
	DynamicString _path;
};

} // namespace gorvane
