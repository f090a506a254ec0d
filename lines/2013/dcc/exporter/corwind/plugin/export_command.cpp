#include "export_command.h"

#include "corwind_exporter.h"
#include "corwind_host_codes/host_codes.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_refusal.h"
#include "foundation/memory/temp_allocator.h"

#include <new>

namespace gorvane {

namespace {

CorwindStatus status_of(bool ok)
{
	return CorwindStatus(ok ? host_codes::STATUS_SUCCESS : host_codes::STATUS_FAILURE);
}

void *allocate_host_object(std::size_t size)
{
	Allocator *a = memory_globals::default_allocator();
	return a ? a->allocate(uint32_t(size), alignof(std::max_align_t)) : nullptr;
}

void free_host_object(void *p)
{
	if (p)
		memory_globals::default_allocator()->deallocate(p);
}

// Shows what is left of the log (also when nothing is) and empties it.
void show_rest_of_log(StringStream &log)
{
	CorwindGlobal::display_info(CorwindString(log.c_str()));
	log.resize(0);
}

bool export_with(Allocator &allocator, ExportSettings &settings)
{
	StringStream log(allocator);
	bool ok;
	{
		CorwindExporter exporter(allocator, log, settings);
		ok = exporter.export_scene();
	}
	show_rest_of_log(log);
	return ok;
}

// Runs an export so that running out of memory, wherever it happens, fails the export and not the
// host: on this thread the system's refusal of pages throws (as the host's own allocations throw),
// the export unwinds and gives back what it took, its temporary allocator with it, and only then
// is the line shown. The thread's temporary pool is made before (a pool half made would stay).
template <class Export> bool export_refusing_pages(Export export_it)
{
	memory_globals::thread_pool();
	{
		PageRefusal refusal;
		try {
			return export_it();
		} catch (const AllocationRefused &) {
		} catch (const std::bad_alloc &) {
		}
	}
	CorwindGlobal::display_info(CorwindString("The export ran out of memory and was stopped.\n"));
	return false;
}

} // namespace

bool run_export(ExportSettings &settings)
{
	return export_refusing_pages([&settings] {
		TempAllocator ta(*memory_globals::thread_pool());
		return export_with(ta, settings);
	});
}

void *ExportCommand::operator new(std::size_t size) noexcept { return allocate_host_object(size); }
void ExportCommand::operator delete(void *p) { free_host_object(p); }

void *ExportCommand::creator() { return static_cast<CorwindCommand *>(new ExportCommand()); }

CorwindStatus ExportCommand::do_it(const CorwindArgList &args)
{
	CorwindSyntax syntax;
	syntax.add_flag("-f", "-file", CorwindSyntax::kString);
	syntax.add_flag("-h", "-hidden", CorwindSyntax::kNoArg);
	syntax.add_flag("-a", "-animations", CorwindSyntax::kNoArg);
	syntax.add_flag("-s", "-selected", CorwindSyntax::kNoArg);
	CorwindStatus status;
	CorwindArgDatabase parsed(syntax, args, &status);
	if (!status.ok())
		return CorwindStatus(host_codes::STATUS_FAILURE);

	// Without -f the path stays empty and the export says so.
	CorwindStatus path_status;
	CorwindString path = parsed.flag_argument_string("f", 0, &path_status);
	_path = path_status.ok() ? CorwindString(path.as_utf8()) : CorwindString();
	settings.path = _path.as_utf8();
	settings.animations = parsed.is_flag_set("-a");
	settings.export_hidden = parsed.is_flag_set("-h");
	settings.selected_only = parsed.is_flag_set("-s");
	return status_of(run_export(settings));
}

CorwindStatus ExportCommand::undo_it() { return CorwindStatus(host_codes::STATUS_FAILURE); }

CorwindStatus ExportCommand::redo_it() { return status_of(run_export(settings)); }

void *IntermediateTranslator::operator new(std::size_t size) noexcept { return allocate_host_object(size); }
void IntermediateTranslator::operator delete(void *p) { free_host_object(p); }

void *IntermediateTranslator::creator()
{
	return static_cast<CorwindFileTranslator *>(new IntermediateTranslator());
}

CorwindStatus IntermediateTranslator::writer(
	const CorwindFileObject &file, const CorwindString &options, int mode)
{
	Allocator &allocator = *memory_globals::default_allocator();
	ExportSettings settings;
	// UTF-8, as every path of this line: the host's native 8-bit text would name another file.
	DynamicString path(allocator, file.full_name().as_utf8());
	settings.path = path.c_str();
	parse_translator_options(options.as_utf8(), settings);
	settings.selected_only = mode == host_codes::EXPORT_SELECTION_MODE;
	return status_of(export_refusing_pages([&] { return export_with(allocator, settings); }));
}

} // namespace gorvane
