#pragma once

// The two ways Corwind starts an export: the script command kvx_export (flags -f/-file PATH,
// -h/-hidden, -a/-animations, -s/-selected) and the file translator GorvaneIntermediate (an option
// text and an access mode from the export dialog). Both objects live in the foundation's default
// allocator: the host makes them through their creators and deletes them through their virtual
// destructors.

#include "export_settings.h"

#include "corwind/corwind_plugin.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

// Runs one export with the settings on a temporary allocator; the log goes to the host's script
// output. True when the file was written.
bool run_export(ExportSettings &settings);

// Builds a T on `a` at T's own alignment; the block is given back if the construction throws.
template <class T> T *new_host_object(Allocator &a)
{
	void *p = a.allocate(sizeof(T), alignof(T));
	if (!p)
		return nullptr;
	try {
		return new (p) T();
	} catch (...) {
		a.deallocate(p);
		throw;
	}
}

class ExportCommand : public CorwindCommand
{
public:
	// A CorwindCommand* as void*.
	static void *creator();
	// Frees through the default allocator.
	static void operator delete(void *p);

	CorwindStatus do_it(const CorwindArgList &args) override;
	// An export cannot be undone.
	CorwindStatus undo_it() override;
	CorwindStatus redo_it() override;

	ExportSettings settings;

private:
	CorwindString _file;
};

class IntermediateTranslator : public CorwindFileTranslator
{
public:
	// A CorwindFileTranslator* as void*.
	static void *creator();
	static void operator delete(void *p);

	CorwindStatus writer(const CorwindFileObject &file, const CorwindString &options, int mode) override;
	bool have_read_method() const override { return false; }
	bool have_write_method() const override { return true; }
	CorwindString default_extension() const override { return CorwindString("kvx"); }
	bool can_be_opened() const override { return false; }
};

} // namespace gorvane
