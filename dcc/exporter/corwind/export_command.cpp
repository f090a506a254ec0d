/*
 * Turns a script command or a file-dialog request into one ExportSettings, runs a CorwindExporter
 * on it and reduces the outcome to a success or failure status. The command keeps its settings
 * between calls, so do_it parses and then hands over to redo_it, while the translator builds its
 * settings afresh in each writer call.
 */
#include "export_command.h"

#include "corwind_exporter.h"
#include "corwind_host_codes/host_codes.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

bool run_export(ExportSettings &settings)
{
	// Declared before the log and the exporter, which both hold it, so it is destroyed after them.
	TempAllocator<1024> allocator;
	StringStream log(allocator);
	CorwindExporter exporter(allocator, log, settings);
	bool ok = exporter.export_scene();
	// An export that fails early returns with its last lines still in the log; this shows them.
	flush_log(log);
	return ok;
}

void *ExportCommand::creator()
{
	return static_cast<CorwindCommand *>(new_host_object<ExportCommand>(memory_globals::default_allocator()));
}

void ExportCommand::operator delete(void *p) { memory_globals::default_allocator().deallocate(p); }

CorwindStatus ExportCommand::do_it(const CorwindArgList &args)
{
	CorwindSyntax syntax;
	syntax.add_flag("-f", "-file", CorwindSyntax::kString);
	syntax.add_flag("-h", "-hidden");
	syntax.add_flag("-a", "-animations");
	syntax.add_flag("-s", "-selected");

	CorwindStatus status;
	CorwindArgDatabase parsed(syntax, args, &status);
	if (!status.ok())
		return CorwindStatus(host_codes::STATUS_FAILURE);
	_file = parsed.flag_argument_string("-file", 0, &status);
	if (!status.ok())
		return CorwindStatus(host_codes::STATUS_FAILURE);
	// Starts from defaults so that no flag or playback range of an earlier call carries over.
	settings = ExportSettings();
	// The path only borrows the text, so the string is a member that lives on for redo_it.
	settings.path = _file.as_utf8();
	settings.animations = parsed.is_flag_set("-a");
	settings.export_hidden = parsed.is_flag_set("-h");
	settings.selected_only = parsed.is_flag_set("-s");
	return redo_it();
}

CorwindStatus ExportCommand::undo_it() { return CorwindStatus(host_codes::STATUS_FAILURE); }

CorwindStatus ExportCommand::redo_it()
{
	// Exports the scene as it is now, with the playback range read again.
	return CorwindStatus(run_export(settings) ? host_codes::STATUS_SUCCESS : host_codes::STATUS_FAILURE);
}

void *IntermediateTranslator::creator()
{
	return static_cast<CorwindFileTranslator *>(
		new_host_object<IntermediateTranslator>(memory_globals::default_allocator()));
}

void IntermediateTranslator::operator delete(void *p) { memory_globals::default_allocator().deallocate(p); }

CorwindStatus IntermediateTranslator::writer(
	const CorwindFileObject &file, const CorwindString &options, int mode)
{
	Allocator &allocator = memory_globals::default_allocator();
	StringStream log(allocator);
	ExportSettings settings;
	// The file layer takes UTF-8 paths, whatever the host's native 8-bit encoding.
	DynamicString path(allocator, file.full_name().as_utf8());
	settings.path = path.c_str();
	// For example, "export_hidden=true;animation_only=false" sets export_hidden to 1 and
	// animations to 0.
	if (options.length() > 0)
		parse_translator_options(options.as_utf8(), settings);
	settings.selected_only = mode == host_codes::EXPORT_SELECTION_MODE;

	bool ok;
	{
		CorwindExporter exporter(allocator, log, settings);
		ok = exporter.export_scene();
		flush_log(log);
	}
	return CorwindStatus(ok ? host_codes::STATUS_SUCCESS : host_codes::STATUS_FAILURE);
}

} // namespace gorvane
