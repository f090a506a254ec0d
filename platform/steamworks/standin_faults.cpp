/*
 * Turns a comma-separated fault text into a Faults value. parse_faults cuts the text into entries
 * and each entry into a name and an optional value; apply then routes the name to the field it
 * sets, with small parsers for numbers, result codes and call names. Parsing stops at the first
 * entry that apply refuses, and the partly filled Faults is discarded. Entries may repeat: a later
 * number replaces an earlier one, while call and setter names accumulate.
 */
#include "steamworks/standin_faults.h"

#include <cstdlib>

namespace steam_standin {
namespace {

const char *const kSetters[] = {"set_title", "set_description", "set_language", "set_visibility",
	"set_content", "set_preview", "set_tags"};
const char *const kCalls[] = {kCallCreate, kCallQuery, kCallSubmit};

bool parse_number(const std::string &text, int &out)
{
	if (text.empty())
		return false;
	char *end = nullptr;
	// Base 0 also takes hex and octal, so "010" gives 8; in "15x" end stops at the x and the text
	// is refused.
	long value = std::strtol(text.c_str(), &end, 0);
	if (*end != '\0' || value < 0 || value > 0x7fffffff)
		return false;
	out = int(value);
	return true;
}

// A call set: no value means every asynchronous call.
bool parse_calls(const std::string &value, bool has_value, std::set<std::string> &calls)
{
	if (!has_value) {
		calls.insert(std::begin(kCalls), std::end(kCalls));
		return true;
	}
	for (const char *call : kCalls) {
		if (value == call) {
			calls.insert(call);
			return true;
		}
	}
	return false;
}

bool parse_result(const std::string &value, bool has_value, std::optional<int> &out)
{
	int code = 2;
	if (has_value && !parse_number(value, code))
		return false;
	out = code;
	return true;
}

bool apply(Faults &faults, const std::string &name, const std::string &value, bool has_value)
{
	// A flag takes no value: "init" returns true through the assignment, while "init=1" is refused
	// before it.
	if (name == "init")
		return !has_value && (faults._init = true);
	if (name == "query_handle")
		return !has_value && (faults._query_handle = true);
	// The name query_result sets _query_details; the field _query_result belongs to the name
	// query.
	if (name == "query_result")
		return !has_value && (faults._query_details = true);
	if (name == "truncated_tags")
		return !has_value && (faults._truncated_tags = true);
	if (name == "create")
		return parse_result(value, has_value, faults._create_result);
	if (name == "query")
		return parse_result(value, has_value, faults._query_result);
	if (name == "submit")
		return parse_result(value, has_value, faults._submit_result);
	if (name == "query_count") {
		int count = 0;
		if (!has_value || !parse_number(value, count))
			return false;
		faults._query_count = unsigned(count);
		return true;
	}
	if (name == "io_failure")
		return parse_calls(value, has_value, faults._io_failure);
	if (name == "lost")
		return parse_calls(value, has_value, faults._lost);
	for (const char *setter : kSetters) {
		if (name == setter && !has_value) {
			faults._failing_setters.insert(setter);
			return true;
		}
	}
	return false;
}

} // namespace

std::optional<Faults> parse_faults(const std::string &text, std::string &error)
{
	Faults faults;
	size_t start = 0;
	// The last entry sets start to size + 1, which ends the loop; an empty text makes one pass
	// with an empty entry.
	while (start <= text.size()) {
		size_t end = text.find(',', start);
		if (end == std::string::npos)
			end = text.size();
		std::string entry = text.substr(start, end - start);
		start = end + 1;
		if (entry.empty())
			continue;
		size_t equals = entry.find('=');
		bool has_value = equals != std::string::npos;
		std::string name = entry.substr(0, equals);
		std::string value = has_value ? entry.substr(equals + 1) : std::string();
		if (!apply(faults, name, value, has_value)) {
			error = "unknown or malformed fault '" + entry + "'";
			return std::nullopt;
		}
	}
	return faults;
}

} // namespace steam_standin
