/*
 * Reads the text of a .kvx file into a tree of Value objects by recursive descent. parse_kvx
 * starts a Reader on the whole text, and its members() and value() call each other for nested
 * objects and arrays while sharing one position and one depth count. Any syntax error throws from
 * fail(), which ends the whole parse, and parse_kvx turns it into a false result with the byte
 * position in the message.
 */
#include "kvx_tree.h"

#include <cstdlib>
#include <stdexcept>

namespace side_by_side {

// Members are searched in file order, so the first of two equal keys wins. The pointer leads into
// this object's own list and is valid only while that list is unchanged.
const Value *Value::find(const std::string &key) const
{
	for (const auto &m : members) {
		if (m.first == key)
			return &m.second;
	}
	return nullptr;
}

namespace {

struct Reader
{
	const std::string &s;
	size_t at = 0;
	int depth = 0;

	[[noreturn]] void fail(const std::string &what) const
	{
		throw std::runtime_error("at byte " + std::to_string(at) + ": " + what);
	}
	void skip()
	{
		// Commas count as blanks, so [1 2] and [1, 2] read the same.
		while (at < s.size() &&
			(s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r' || s[at] == ','))
			++at;
	}
	bool end() const { return at >= s.size(); }

	std::string quoted()
	{
		std::string out;
		// Starts on the opening quote and steps over it. A backslash is dropped and the character
		// after it kept, so \" does not end the text.
		for (++at; at < s.size() && s[at] != '"'; ++at) {
			if (s[at] == '\\' && at + 1 < s.size())
				++at;
			out += s[at];
		}
		if (at >= s.size())
			fail("unterminated text");
		++at;
		return out;
	}

	std::string key()
	{
		skip();
		if (end())
			fail("a key expected");
		if (s[at] == '"')
			return quoted();
		const size_t start = at;
		while (
			at < s.size() && s[at] != ' ' && s[at] != '\t' && s[at] != '\n' && s[at] != '=' && s[at] != ':')
			++at;
		return s.substr(start, at - start);
	}

	void members(Value &v, char close)
	{
		v.kind = Value::OBJECT;
		for (;;) {
			skip();
			// A `close` of 0 marks the top level, which has no braces and ends with the text.
			// Otherwise the closing brace must come first and is consumed here.
			if (close ? (!end() && s[at] == close) : end()) {
				at += close ? 1 : 0;
				return;
			}
			if (end())
				fail("unterminated object");
			std::string k = key();
			skip();
			if (end() || (s[at] != '=' && s[at] != ':'))
				fail("'=' expected after " + k);
			++at;
			// The value is read straight into its place. The reference holds because nested calls
			// only add to the new value's own lists.
			v.members.emplace_back(k, Value());
			value(v.members.back().second);
		}
	}

	void value(Value &v)
	{
		skip();
		if (end())
			fail("a value expected");
		// Bounds the recursion. Plain values count as a level too, so a number inside 200 nested
		// arrays is refused.
		if (++depth > 200)
			fail("nesting too deep");
		const char c = s[at];
		if (c == '{') {
			++at;
			members(v, '}');
		} else if (c == '[') {
			v.kind = Value::ARRAY;
			for (++at;;) {
				skip();
				if (end())
					fail("unterminated array");
				if (s[at] == ']') {
					++at;
					break;
				}
				v.elements.emplace_back();
				value(v.elements.back());
			}
		} else if (c == '"') {
			v.kind = Value::STRING;
			v.text = quoted();
		} else {
			const size_t start = at;
			while (at < s.size() && s[at] != ' ' && s[at] != '\t' && s[at] != '\n' && s[at] != ']' &&
				s[at] != '}' && s[at] != ',')
				++at;
			v.text = s.substr(start, at - start);
			if (v.text == "null") {
				v.kind = Value::NIL;
			} else if (v.text == "true" || v.text == "false") {
				v.kind = Value::BOOL;
				v.b = v.text == "true";
			} else {
				char *stop = nullptr;
				v.number = std::strtod(v.text.c_str(), &stop);
				// An empty word needs its own test, because strtod then stops at the terminator as
				// if all had been read. Leftover characters, as in 1.5x, are refused by the second
				// test.
				if (v.text.empty() || *stop)
					fail("not a value: " + v.text);
				v.kind = Value::NUMBER;
			}
		}
		--depth;
	}
};

} // namespace

bool parse_kvx(const std::string &text, Value &root, std::string &error)
{
	Reader r{text};
	root = Value();
	try {
		r.members(root, 0);
	} catch (const std::runtime_error &e) {
		error = e.what();
		return false;
	}
	return true;
}

} // namespace side_by_side
