#pragma once

// Plug-in registration, script commands, file translators and the host's global services.

#include "corwind/corwind_types.h"

// A command's arguments, as the host split them.
class CORWIND_API CorwindArgList
{
public:
	CorwindArgList();
	explicit CorwindArgList(const std::vector<std::string> &args);
	CorwindArgList(const CorwindArgList &other);
	CorwindArgList &operator=(const CorwindArgList &other);
	~CorwindArgList();
	// Splits a command line at spaces; single or double quotes keep spaces in one argument.
	static CorwindArgList from_command_line(const std::string &line);
	unsigned length() const { return unsigned(_args.size()); }
	const std::string &operator[](unsigned i) const { return _args[i]; }

private:
	std::vector<std::string> _args;
};

class CORWIND_API CorwindSyntax
{
public:
	enum ArgType
	{
		kNoArg = 0,
		kString = 1
	};
	struct Flag
	{
		std::string short_name, long_name;
		int type;
	};
	CorwindSyntax();
	CorwindSyntax(const CorwindSyntax &other);
	CorwindSyntax &operator=(const CorwindSyntax &other);
	~CorwindSyntax();
	CorwindStatus add_flag(const char *short_name, const char *long_name, int type = kNoArg);
	const std::vector<Flag> &flags() const { return _flags; }

private:
	std::vector<Flag> _flags;
};

// The result of parsing an argument list against a syntax. An unknown flag, or a flag that takes a
// string given without one, fails the parse with status 1. Flags are found by their short or long
// name, with or without the leading dash.
class CORWIND_API CorwindArgParser
{
public:
	CorwindArgParser();
	CorwindArgParser(const CorwindArgParser &other);
	CorwindArgParser &operator=(const CorwindArgParser &other);
	~CorwindArgParser();
	bool is_flag_set(const char *flag) const;
	CorwindString flag_argument_string(
		const char *flag, unsigned index, CorwindStatus *status = nullptr) const;
	CorwindStatus get_flag_argument(const char *flag, unsigned index, CorwindString &out) const;

protected:
	const CorwindSyntax::Flag *find(const char *flag) const;
	CorwindSyntax _syntax;
	std::vector<std::pair<std::string, std::string>> _given; // long name, argument
};

class CORWIND_API CorwindArgDatabase : public CorwindArgParser
{
public:
	CorwindArgDatabase(
		const CorwindSyntax &syntax, const CorwindArgList &args, CorwindStatus *status = nullptr);
};

// Base of script commands. The host makes one with the registered creator for every call, runs
// do_it and deletes it through the virtual destructor unless it is undoable.
class CORWIND_API CorwindCommand
{
public:
	virtual ~CorwindCommand();
	virtual CorwindStatus do_it(const CorwindArgList &args) = 0;
	virtual CorwindStatus undo_it();
	virtual CorwindStatus redo_it();
	virtual bool is_undoable() const;
	virtual bool has_syntax() const;
	void set_result(const CorwindString &result);
};

// A file as the host's dialogs name it.
class CORWIND_API CorwindFileObject
{
public:
	void set_raw_full_name(const CorwindString &name) { _raw = name; }
	CorwindString raw_full_name() const { return _raw; }
	// The raw name with a leading "~" and "$NAME" parts replaced from the environment.
	CorwindString expanded_full_name() const;
	CorwindString full_name() const { return expanded_full_name(); }

private:
	CorwindString _raw;
};

// Base of file translators; virtual operations in slot order.
class CORWIND_API CorwindFileTranslator
{
public:
	enum FileAccessMode
	{
		kUnknownAccess = 0,
		kOpenAccess,
		kReferenceAccess,
		kImportAccess,
		kSaveAccess,
		kExportAccess,
		kExportActiveAccess
	};
	enum FileKind
	{
		kIsMyFileType = 0,
		kCouldBeMyFileType,
		kNotMyFileType
	};

	virtual ~CorwindFileTranslator();
	virtual CorwindStatus reader(const CorwindFileObject &file, const CorwindString &options, int mode);
	virtual CorwindStatus writer(const CorwindFileObject &file, const CorwindString &options, int mode);
	virtual bool have_read_method() const;
	virtual bool have_write_method() const;
	virtual bool have_reference_method() const;
	virtual bool have_namespace_support() const;
	virtual bool allow_multiple_file_optimization() const;
	virtual CorwindString default_extension() const;
	virtual CorwindString filter() const;
	virtual bool can_be_opened() const;
	virtual int identify_file(const CorwindFileObject &file, const char *buffer, short size) const;
};

class CorwindSelectionList;

typedef void *(*CorwindCreatorFunction)();
typedef CorwindSyntax (*CorwindSyntaxFunction)();

class CORWIND_API CorwindPluginFn
{
public:
	CorwindPluginFn(CorwindObject plugin, const char *vendor, const char *version, const char *required_api,
		CorwindStatus *status = nullptr);
	// creator returns a CorwindCommand*.
	CorwindStatus register_command(
		const CorwindString &name, CorwindCreatorFunction creator, CorwindSyntaxFunction syntax = nullptr);
	CorwindStatus deregister_command(const CorwindString &name);
	// creator returns a CorwindFileTranslator*.
	CorwindStatus register_file_translator(const CorwindString &name, const char *pixmap,
		CorwindCreatorFunction creator, const char *option_script, const char *default_options,
		bool requires_full_script, int data_location = 0);
	CorwindStatus deregister_file_translator(const CorwindString &name);
	// Folder of the plug-in's file.
	CorwindString load_path(CorwindStatus *status = nullptr) const;

private:
	CorwindObject _plugin;
};

class CORWIND_API CorwindGlobal
{
public:
	// Runs a script file; succeeds when the file exists and can be read.
	static CorwindStatus source_file(const CorwindString &path);
	static void display_info(const CorwindString &text);
	static void display_error(const CorwindString &text);
	static void display_warning(const CorwindString &text);
	static CorwindStatus get_active_selection_list(CorwindSelectionList &list, bool ordered = false);
};

class CORWIND_API CorwindFileIO
{
public:
	// Path of the open scene file; "" for an unsaved scene.
	static CorwindString current_file();
};
