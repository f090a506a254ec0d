/*
 * Turns a script call into export settings and runs the export. do_it parses the flags, stores the
 * path and fills the settings, which redo_it then uses again without parsing. Object memory comes
 * from the default allocator on both creation and deletion.
 */
#include "export_command.h"

#include "corwind_exporter.h"
#include "corwind_host_codes/host_codes.h"

#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <new>

namespace gorvane {

namespace {

CorwindStatus status_of(bool ok)
{
	return CorwindStatus(ok ? host_codes::STATUS_SUCCESS : host_codes::STATUS_FAILURE);
}

} // namespace

// Value-initialising settings leaves its path null until do_it succeeds in parsing, which redo_it
// tests.
ExportCommand::ExportCommand() : settings(), _path(memory_globals::default_allocator()) {}

void *ExportCommand::operator new(size_t size)
{
	return memory_globals::default_allocator().allocate(size, alignof(ExportCommand));
}

void ExportCommand::operator delete(void *p) { memory_globals::default_allocator().deallocate(p); }

void *ExportCommand::creator()
{
	void *block = ExportCommand::operator new(sizeof(ExportCommand));
	if (!block)
		return nullptr;
	// The global placement form is named because the class's own operator new hides it. The cast
	// to the base comes before the conversion to void*, so the pointer is the base's address.
	return static_cast<CorwindCommand *>(::new (block) ExportCommand());
}

CorwindStatus ExportCommand::do_it(const CorwindArgList &args)
{
	CorwindSyntax syntax;
	syntax.add_flag("-f", "-file", CorwindSyntax::kString);
	syntax.add_flag("-h", "-hidden", CorwindSyntax::kNoArg);
	syntax.add_flag("-a", "-animations", CorwindSyntax::kNoArg);
	syntax.add_flag("-s", "-selected", CorwindSyntax::kNoArg);

	CorwindStatus status;
	CorwindArgDatabase parsed(syntax, args, &status);
	// Failed parsing returns before any setting changes.
	if (!status.ok() || !parsed.is_flag_set("-f"))
		return status_of(false);
	CorwindString path;
	if (!parsed.get_flag_argument("-f", 0, path).ok())
		return status_of(false);
	// settings.path only borrows these bytes, so it must be set again whenever _path is assigned.
	_path = path.as_utf8();
	settings.path = _path.c_str();
	settings.animations = parsed.is_flag_set("-a");
	settings.export_hidden = parsed.is_flag_set("-h");
	settings.selected_only = parsed.is_flag_set("-s");

	set_result(path);
	const bool ok = run_export(settings);
	if (ok)
		set_result(path);
	return status_of(ok);
}

CorwindStatus ExportCommand::undo_it() { return status_of(false); }

CorwindStatus ExportCommand::redo_it() { return status_of(settings.path && run_export(settings)); }

} // namespace gorvane
