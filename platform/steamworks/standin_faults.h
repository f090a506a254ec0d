// Faults of the stand-in, read once from STEAM_STANDIN_FAULTS (see steam_api.h for the names).
#pragma once

#include <optional>
#include <set>
#include <string>

namespace steam_standin {

// Names of the asynchronous calls, as faults and the journal use them.
constexpr const char *kCallCreate = "create";
constexpr const char *kCallQuery = "query";
constexpr const char *kCallSubmit = "submit";

struct Faults
{
	bool _init = false;
	std::optional<int> _create_result;
	std::optional<int> _query_result;
	std::optional<int> _submit_result;
	bool _query_handle = false;
	std::optional<unsigned> _query_count;
	bool _query_details = false;
	bool _truncated_tags = false;
	std::set<std::string> _io_failure; // call names
	std::set<std::string> _lost; // call names
	std::set<std::string> _failing_setters; // "set_title", ...

	bool setter_fails(const char *name) const { return _failing_setters.count(name) != 0; }
};

// The faults of a text such as "create=15,io_failure=submit"; on an unknown or malformed entry,
// nothing and `error` names it.
std::optional<Faults> parse_faults(const std::string &text, std::string &error);

} // namespace steam_standin
