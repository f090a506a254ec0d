#pragma once

// A reader of intermediate scene files as plain value trees, written here so that one test can read
// the files of every exporter line without linking any line's foundation. It takes the SJSON the
// writers print: a root object without braces, bare or quoted keys, "=" or ":" between key and
// value, blanks or commas between elements, numbers, quoted texts, true, false and null. Members
// keep their order in the file, and each number keeps its text.

#include <string>
#include <utility>
#include <vector>

namespace side_by_side {

struct Value
{
	enum Kind
	{
		NIL,
		BOOL,
		NUMBER,
		STRING,
		ARRAY,
		OBJECT
	} kind = NIL;
	bool b = false;
	double number = 0;
	std::string text; // a string's text, or a number's text as written
	std::vector<Value> elements;
	std::vector<std::pair<std::string, Value>> members;

	// The member, or null.
	const Value *find(const std::string &key) const;
};

// False, with the place and reason in `error`, for text that is not such a document.
bool parse_kvx(const std::string &text, Value &root, std::string &error);

} // namespace side_by_side
