// Registration, commands, translators and the global services of the stand-in host.

#include "corwind/standin.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Keeps the host's side of plug-ins in memory: command and translator tables, plug-in records,
// messages and sourced scripts all live in the one object that host() returns. A plug-in gets a
// handle from plugin_object, wraps it in CorwindPluginFn and registers creator functions under
// names. run_command and run_translator_writer later look those names up, create a fresh object
// through the creator and call it. Command lines are split into a CorwindArgList, which a command
// can parse against its CorwindSyntax with CorwindArgDatabase. Registration has to come before the
// run, since an unknown name fails.
CorwindArgList CorwindArgList::from_command_line(const std::string &line)
{
	std::vector<std::string> args;
	std::string current;
	// Tracked apart from current so that an empty quoted argument still counts: a "" b gives three
	// words, the middle one empty.
	bool in_word = false;
	char quote = 0;
	for (char c : line) {
		// Inside quotes, blanks and the other quote character are plain text, and there is no
		// escape character. Quotes may open mid-word, so x"a b"y becomes the single word xa by. An
		// unclosed quote runs to the end of the line and its word is still kept.
		if (quote) {
			if (c == quote)
				quote = 0;
			else
				current += c;
		} else if (c == '"' || c == '\'') {
			quote = c;
			in_word = true;
		} else if (c == ' ' || c == '\t') {
			if (in_word)
				args.push_back(current);
			current.clear();
			in_word = false;
		} else {
			current += c;
			in_word = true;
		}
	}
	if (in_word)
		args.push_back(current);
	return CorwindArgList(args);
}

CorwindArgList::CorwindArgList() = default;
CorwindArgList::CorwindArgList(const std::vector<std::string> &args) : _args(args) {}
CorwindArgList::CorwindArgList(const CorwindArgList &other) = default;
CorwindArgList &CorwindArgList::operator=(const CorwindArgList &other) = default;
CorwindArgList::~CorwindArgList() = default;

CorwindSyntax::CorwindSyntax() = default;
CorwindSyntax::CorwindSyntax(const CorwindSyntax &other) = default;
CorwindSyntax &CorwindSyntax::operator=(const CorwindSyntax &other) = default;
CorwindSyntax::~CorwindSyntax() = default;

CorwindArgParser::CorwindArgParser() = default;
CorwindArgParser::CorwindArgParser(const CorwindArgParser &other) = default;
CorwindArgParser &CorwindArgParser::operator=(const CorwindArgParser &other) = default;
CorwindArgParser::~CorwindArgParser() = default;

// Names are stored as given, and find() puts a dash before the name it looks for, so pass them
// here with their leading dash. A null name is stored empty and can't match, because a looked-up
// name has at least the dash.
CorwindStatus CorwindSyntax::add_flag(const char *short_name, const char *long_name, int type)
{
	_flags.push_back({short_name ? short_name : "", long_name ? long_name : "", type});
	return CorwindStatus();
}

static std::string with_dash(const char *flag)
{
	return flag[0] == '-' ? std::string(flag) : "-" + std::string(flag);
}

// The result points into _syntax, so it is valid only while that syntax stays unchanged.
const CorwindSyntax::Flag *CorwindArgParser::find(const char *flag) const
{
	if (!flag)
		return nullptr;
	std::string f = with_dash(flag);
	for (const auto &candidate : _syntax.flags())
		if (candidate.short_name == f || candidate.long_name == f)
			return &candidate;
	return nullptr;
}

bool CorwindArgParser::is_flag_set(const char *flag) const
{
	const CorwindSyntax::Flag *f = find(flag);
	if (!f)
		return false;
	// Parsing records each flag under its long name whichever spelling was used, so the lookup
	// goes through find() first. Two flags with the same long name could not be told apart here.
	for (const auto &given : _given)
		if (given.first == f->long_name)
			return true;
	return false;
}

// Only index 0 exists, as a flag holds one string. When a flag was given twice the first argument
// wins. On failure out is left untouched.
CorwindStatus CorwindArgParser::get_flag_argument(const char *flag, unsigned index, CorwindString &out) const
{
	const CorwindSyntax::Flag *f = find(flag);
	if (!f || f->type != CorwindSyntax::kString || index != 0)
		return CorwindStatus(kCorwindFailure);
	for (const auto &given : _given)
		if (given.first == f->long_name) {
			out = CorwindString(given.second);
			return CorwindStatus();
		}
	return CorwindStatus(kCorwindFailure);
}

// A missing flag and an empty argument both return an empty string; only status tells them apart.
CorwindString CorwindArgParser::flag_argument_string(
	const char *flag, unsigned index, CorwindStatus *status) const
{
	CorwindString out;
	CorwindStatus s = get_flag_argument(flag, index, out);
	if (status)
		*status = s;
	return out;
}

CorwindArgDatabase::CorwindArgDatabase(
	const CorwindSyntax &syntax, const CorwindArgList &args, CorwindStatus *status)
{
	// Must be set before the loop, because find() searches this copy.
	_syntax = syntax;
	// Stops at the first bad argument; flags recorded before it remain in _given, so callers need
	// to check status. Words without a dash, and a lone "-", are refused, which means positional
	// arguments are not supported.
	for (unsigned i = 0; i < args.length(); ++i) {
		const CorwindSyntax::Flag *f =
			args[i].size() > 1 && args[i][0] == '-' ? find(args[i].c_str()) : nullptr;
		if (!f) {
			corwind_set_status(status, kCorwindFailure);
			return;
		}
		std::string value;
		if (f->type == CorwindSyntax::kString) {
			if (i + 1 >= args.length()) {
				corwind_set_status(status, kCorwindFailure);
				return;
			}
			// Takes the next word whatever it looks like, even one starting with a dash, and steps
			// past it so that it isn't parsed as a flag.
			value = args[++i];
		}
		_given.emplace_back(f->long_name, value);
	}
	corwind_set_status(status, kCorwindSuccess);
}

CorwindCommand::~CorwindCommand() = default;
CorwindStatus CorwindCommand::undo_it() { return CorwindStatus(kCorwindFailure); }
CorwindStatus CorwindCommand::redo_it() { return CorwindStatus(kCorwindFailure); }
bool CorwindCommand::is_undoable() const { return false; }
bool CorwindCommand::has_syntax() const { return false; }
// There is a single result slot: a later call overwrites it, and run_command doesn't clear it
// before a command runs.
void CorwindCommand::set_result(const CorwindString &result)
{
	corwind_standin::host().last_command_result = result.text();
}

// Expands in one pass, so a "$" inside a substituted value is not expanded again. With
// HOME=/home/u and X=1, "~/a$X.b" becomes "/home/u/a1.b". Unset variables vanish, and a "$" with
// no letter, digit or underscore after it is copied as it stands.
CorwindString CorwindFileObject::expanded_full_name() const
{
	const std::string &raw = _raw.text();
	std::string out;
	size_t i = 0;
	if (!raw.empty() && raw[0] == '~') {
		const char *home = std::getenv("HOME");
		out = home ? home : "";
		i = 1;
	}
	while (i < raw.size()) {
		if (raw[i] == '$') {
			size_t j = i + 1;
			// The cast is needed because isalnum is undefined for negative char values, which
			// UTF-8 bytes can be.
			while (j < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[j])) || raw[j] == '_'))
				++j;
			if (j > i + 1) {
				const char *value = std::getenv(raw.substr(i + 1, j - i - 1).c_str());
				out += value ? value : "";
				i = j;
				continue;
			}
		}
		out += raw[i++];
	}
	return CorwindString(out);
}

CorwindFileTranslator::~CorwindFileTranslator() = default;
CorwindStatus CorwindFileTranslator::reader(const CorwindFileObject &, const CorwindString &, int)
{
	return CorwindStatus(kCorwindFailure);
}
CorwindStatus CorwindFileTranslator::writer(const CorwindFileObject &, const CorwindString &, int)
{
	return CorwindStatus(kCorwindFailure);
}
bool CorwindFileTranslator::have_read_method() const { return false; }
bool CorwindFileTranslator::have_write_method() const { return false; }
bool CorwindFileTranslator::have_reference_method() const { return false; }
bool CorwindFileTranslator::have_namespace_support() const { return false; }
bool CorwindFileTranslator::allow_multiple_file_optimization() const { return false; }
CorwindString CorwindFileTranslator::default_extension() const { return CorwindString(); }
// Built from the virtual default_extension, so a translator that overrides only that with "abc"
// gets "*.abc".
CorwindString CorwindFileTranslator::filter() const
{
	return CorwindString("*." + default_extension().text());
}
bool CorwindFileTranslator::can_be_opened() const { return true; }
int CorwindFileTranslator::identify_file(const CorwindFileObject &, const char *, short) const
{
	return kNotMyFileType;
}

namespace corwind_standin {

// Each call adds a new record, even for a path seen before. The record is held through a smart
// pointer, so the raw address in the handle survives growth of the list. Component -2 marks the
// handle as a plug-in record.
CorwindObject plugin_object(const std::string &plugin_path)
{
	host().plugins.push_back(std::make_unique<PluginRecord>());
	host().plugins.back()->path = plugin_path;
	CorwindObject o;
	o._p = host().plugins.back().get();
	o._component = -2;
	return o;
}

// The mark is checked before the cast because _p is untyped and in other handles points to
// something else.
static PluginRecord *plugin_of(const CorwindObject &o)
{
	if (o._component != -2)
		return nullptr;
	return static_cast<PluginRecord *>(const_cast<void *>(o._p));
}

CorwindStatus run_command(const std::string &line)
{
	CorwindArgList words = CorwindArgList::from_command_line(line);
	if (words.length() == 0)
		return CorwindStatus(kCorwindFailure);
	auto it = host().commands.find(words[0]);
	if (it == host().commands.end()) {
		CorwindGlobal::display_error(CorwindString("Cannot find procedure \"" + words[0] + "\".\n"));
		return CorwindStatus(kCorwindFailure);
	}
	// The command's own name is dropped; CorwindArgDatabase would otherwise refuse it as a word
	// without a dash.
	std::vector<std::string> rest;
	for (unsigned i = 1; i < words.length(); ++i)
		rest.push_back(words[i]);
	// The creator's void pointer is cast straight to the base class, so a creator must return the
	// address of the CorwindCommand part of its object.
	CorwindCommand *command = static_cast<CorwindCommand *>(it->second());
	if (!command)
		return CorwindStatus(kCorwindFailure);
	CorwindStatus status = command->do_it(CorwindArgList(rest));
	if (!command->is_undoable())
		delete command;
	return status;
}

// Makes a translator for this one call and deletes it before returning. Overriding writer alone is
// not enough: have_write_method is false in the base class, and then writer isn't called and the
// result is failure.
CorwindStatus run_translator_writer(
	const std::string &translator, const std::string &file, const std::string &options, int mode)
{
	auto it = host().translators.find(translator);
	if (it == host().translators.end())
		return CorwindStatus(kCorwindFailure);
	CorwindFileTranslator *t = static_cast<CorwindFileTranslator *>(it->second.creator());
	if (!t)
		return CorwindStatus(kCorwindFailure);
	CorwindFileObject f;
	f.set_raw_full_name(CorwindString(file));
	CorwindStatus status =
		t->have_write_method() ? t->writer(f, CorwindString(options), mode) : CorwindStatus(kCorwindFailure);
	delete t;
	return status;
}

} // namespace corwind_standin

// Accepts only a handle made by plugin_object. Null texts are stored as empty ones.
CorwindPluginFn::CorwindPluginFn(CorwindObject plugin, const char *vendor, const char *version,
	const char *required_api, CorwindStatus *status)
	: _plugin(plugin)
{
	corwind_standin::PluginRecord *p = corwind_standin::plugin_of(plugin);
	if (!p) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	p->vendor = vendor ? vendor : "";
	p->version = version ? version : "";
	p->required_api = required_api ? required_api : "";
	corwind_set_status(status, kCorwindSuccess);
}

// A taken name is refused and the earlier creator stays. Null creators are refused too, since
// run_command calls the stored pointer unchecked. The syntax function is ignored, so a command has
// to apply its own syntax in do_it.
CorwindStatus CorwindPluginFn::register_command(
	const CorwindString &name, CorwindCreatorFunction creator, CorwindSyntaxFunction)
{
	if (corwind_standin::fault("register_command", nullptr) || !creator ||
		corwind_standin::host().commands.count(name.text()))
		return CorwindStatus(kCorwindFailure);
	corwind_standin::host().commands[name.text()] = creator;
	return CorwindStatus();
}

CorwindStatus CorwindPluginFn::deregister_command(const CorwindString &name)
{
	return CorwindStatus(
		corwind_standin::host().commands.erase(name.text()) ? kCorwindSuccess : kCorwindFailure);
}

CorwindStatus CorwindPluginFn::register_file_translator(const CorwindString &name, const char *pixmap,
	CorwindCreatorFunction creator, const char *option_script, const char *default_options,
	bool requires_full_script, int)
{
	if (corwind_standin::fault("register_file_translator", nullptr) || !creator ||
		corwind_standin::host().translators.count(name.text()))
		return CorwindStatus(kCorwindFailure);
	// The values fill the record by position, so their order must match its members.
	corwind_standin::host().translators[name.text()] = {creator, pixmap ? pixmap : "",
		option_script ? option_script : "", default_options ? default_options : "", requires_full_script};
	return CorwindStatus();
}

CorwindStatus CorwindPluginFn::deregister_file_translator(const CorwindString &name)
{
	return CorwindStatus(
		corwind_standin::host().translators.erase(name.text()) ? kCorwindSuccess : kCorwindFailure);
}

CorwindString CorwindPluginFn::load_path(CorwindStatus *status) const
{
	corwind_standin::PluginRecord *p = corwind_standin::plugin_of(_plugin);
	if (!p) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindString();
	}
	corwind_set_status(status, kCorwindSuccess);
	// "/opt/p/x.so" gives "/opt/p", without the final slash; a bare "x.so" gives ".".
	size_t slash = p->path.rfind('/');
	return CorwindString(slash == std::string::npos ? std::string(".") : p->path.substr(0, slash));
}

// The script is not executed; only its readability is tested. Each attempt goes into sourced
// before the checks, and only those that pass go into sourced_ok as well, so comparing the two
// lists shows the failures.
CorwindStatus CorwindGlobal::source_file(const CorwindString &path)
{
	corwind_standin::host().sourced.push_back(path.text());
	if (corwind_standin::fault("source_file", nullptr) || path.text().empty() ||
		access(path.as_utf8(), R_OK) != 0)
		return CorwindStatus(kCorwindFailure);
	corwind_standin::host().sourced_ok.push_back(path.text());
	return CorwindStatus();
}

// Info, warnings and errors share one list, which keeps their relative order.
void CorwindGlobal::display_info(const CorwindString &text)
{
	corwind_standin::host().messages.push_back({corwind_standin::Message::Info, text.text()});
}

void CorwindGlobal::display_warning(const CorwindString &text)
{
	corwind_standin::host().messages.push_back({corwind_standin::Message::Warning, text.text()});
}

void CorwindGlobal::display_error(const CorwindString &text)
{
	corwind_standin::host().messages.push_back({corwind_standin::Message::Error, text.text()});
}

// Replaces the list's contents with a copy, so later changes to the scene's selection don't reach
// it. The ordered argument has no effect.
CorwindStatus CorwindGlobal::get_active_selection_list(CorwindSelectionList &list, bool)
{
	if (corwind_standin::fault("get_active_selection_list", nullptr))
		return CorwindStatus(kCorwindFailure);
	list._nodes = corwind_standin::host().scene.selection;
	return CorwindStatus();
}

CorwindString CorwindFileIO::current_file() { return CorwindString(corwind_standin::host().scene.file); }
