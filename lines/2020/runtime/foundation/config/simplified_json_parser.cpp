#include "foundation/config/simplified_json_parser.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/utf8_encode.h"

#include "float_fractions/digit_run.h"
#include "float_fractions/fraction_table.h"

namespace gorvane {

namespace {

// Raised by SimplifiedJsonParser::error and caught by the nearest nesting level, which marks the
// parse failed and returns, or by parse_simplified_json: the levels above return one by one instead
// of being unwound (a failure deep in a text costs a few frames of unwinding, not hundreds), and
// the destructors of every temporary made on the way run either way.
struct ParseFailure
{};

constexpr uint32_t FRACTION_DIGITS = float_fractions::DIGITS;
constexpr const float (&FRACTION_DIVISORS)[FRACTION_DIGITS] = float_fractions::TABLES.divisors;
constexpr const float (&FRACTION_QUOTIENTS)[FRACTION_DIGITS][10] = float_fractions::TABLES.quotients;
constexpr const float (&FRACTION_SETTLED)[FRACTION_DIGITS] = float_fractions::TABLES.settled;
// No sum below 1 settles before digit 8 (settled[7] is above 1), so the first eight go unasked.
constexpr uint32_t FRACTION_CHECK_FROM = 8;
static_assert(FRACTION_SETTLED[FRACTION_CHECK_FROM - 1] > 1.0f, "a sum below 1 may settle earlier");

thread_local char t_message[2048];
thread_local char t_result[2048];

class SimplifiedJsonParser
{
public:
	SimplifiedJsonParser(const char *begin, const char *end, Allocator &scratch)
		: _begin(begin), _p(begin), _end(end), _text(scratch), _key(scratch)
	{}

	[[noreturn]] void error(const char *at, const char *format, ...) __attribute__((format(printf, 3, 4)))
	{
		va_list args;
		va_start(args, format);
		std::vsnprintf(t_message, sizeof(t_message), format, args);
		va_end(args);
		_error_at = at;
		throw ParseFailure();
	}

	void parse_root(DynamicConfigValue &value)
	{
		skip_whitespace();
		if (_p < _end && *_p == '{') {
			parse_object(value, 0);
		} else if (_p != _end) {
			value.set_empty_object();
			do {
				parse_member(value, 0);
				if (_failed)
					break;
				skip_whitespace();
			} while (_p != _end);
		}
		// A failure a nesting level caught ends the parse as one thrown here does.
		if (_failed)
			throw ParseFailure();
	}

	const char *_begin;
	const char *_p;
	const char *_end;
	const char *_error_at = nullptr;

private:
	// Set by a nesting level that caught a failure: every level above returns at once.
	bool _failed = false;

	// A value inside an array or an object; false when the parse failed, after which the caller
	// returns at once.
	bool parse_nested(DynamicConfigValue &value, uint32_t depth)
	{
		try {
			parse_value(value, depth);
		} catch (const ParseFailure &) {
			_failed = true;
		}
		return !_failed;
	}

	bool at_end() const { return _p == _end; }

	void skip_whitespace()
	{
		while (_p < _end) {
			const char c = *_p;
			if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',') {
				++_p;
				continue;
			}
			if (c != '/')
				return;
			if (_p + 1 < _end && _p[1] == '/') {
				const void *lf = std::memchr(_p, '\n', size_t(_end - _p));
				_p = lf ? static_cast<const char *>(lf) + 1 : _end;
			} else if (_p + 1 < _end && _p[1] == '*') {
				// The opening star may close the comment too: "/*/" is a whole comment.
				const char *q = _p + 1;
				while (q + 1 < _end && !(q[0] == '*' && q[1] == '/'))
					++q;
				_p = q + 1 < _end ? q + 2 : _end;
			} else {
				error(_p, "Bad comment");
			}
		}
	}

	void expect(char c)
	{
		if (at_end())
			error(_p, "Reached end while looking for character %c", c);
		if (*_p != c)
			error(_p, "Character %c did not match expectation %c", *_p, c);
		++_p;
	}

	void enter(uint32_t depth)
	{
		if (depth >= simplified_json::MAX_DEPTH)
			error(_p, "Nesting too deep");
	}

	void parse_object(DynamicConfigValue &value, uint32_t depth)
	{
		enter(depth);
		value.set_empty_object();
		expect('{');
		skip_whitespace();
		if (!at_end() && *_p == '}') {
			++_p;
			return;
		}
		while (true) {
			parse_member(value, depth);
			if (_failed)
				return;
			skip_whitespace();
			if (!at_end() && *_p == '}') {
				++_p;
				return;
			}
		}
	}

	void parse_member(DynamicConfigValue &object, uint32_t depth)
	{
		parse_key();
		// Kept in _text until the member exists: the value below reuses _text.
		skip_whitespace();
		if (at_end())
			error(_p, "Reached end while looking for character %c", '=');
		if (*_p != ':' && *_p != '=')
			error(_p, "Character %c did not match expectation %c", *_p, '=');
		++_p;
		skip_whitespace();
		// The member is made before its value is read, and the value is read straight into it:
		// nothing below this object inserts into it, so the member stays where it is.
		// A zero taken from the input ends the key, as it ends any text.
		const DynamicConfigValue::Member member =
			object.find_or_insert(_text.begin(), uint32_t(std::strlen(_text.begin())));
		if (member.inserted) {
			parse_nested(*member.value, depth + 1);
			return;
		}
		_key = _text.begin();
		DynamicConfigValue temporary(*object.allocator());
		if (parse_nested(temporary, depth + 1))
			error(_p, "Object already has key '%s'.", _key.c_str());
	}

	// The key's text, zero-terminated, into _text.
	void parse_key()
	{
		if (at_end())
			error(_p, "Reached end of string while parsing");
		if (*_p == '"') {
			parse_quoted();
			return;
		}
		const char *start = _p;
		while (true) {
			if (at_end())
				error(_p, "Reached end of string while parsing");
			const char c = *_p;
			if (c == '\t' || c == '\n' || c == ' ' || c == ':' || c == '=')
				break;
			++_p;
		}
		set_text(start, uint32_t(_p - start));
	}

	void set_text(const char *bytes, uint32_t n)
	{
		_text.resize(n + 1);
		std::memcpy(_text.begin(), bytes, n);
		_text[n] = 0;
	}

	void parse_value(DynamicConfigValue &value, uint32_t depth)
	{
		if (at_end())
			error(_p, "Unexpected character");
		const char c = *_p;
		if (c == '{')
			parse_object(value, depth);
		else if (c == '[')
			parse_array(value, depth);
		else if (c == '"') {
			if (_end - _p >= 3 && _p[1] == '"' && _p[2] == '"')
				parse_triple_quoted(value);
			else
				parse_quoted(value);
		} else if (c == '-' || (c >= '0' && c <= '9'))
			parse_number(value);
		else if (c == 't') {
			value = true;
			parse_word("true");
		} else if (c == 'f') {
			value = false;
			parse_word("false");
		} else if (c == 'n') {
			value.set_nil();
			parse_word("null");
		} else
			error(_p, "Unexpected character");
	}

	void parse_word(const char *word)
	{
		for (const char *w = word; *w; ++w)
			expect(*w);
	}

	void parse_array(DynamicConfigValue &value, uint32_t depth)
	{
		enter(depth);
		value.set_empty_array();
		expect('[');
		skip_whitespace();
		while (true) {
			if (at_end())
				error(_p, "Reached end while looking for character %c", ']');
			if (*_p == ']') {
				++_p;
				return;
			}
			// Read straight into the new element: nothing below this array appends to it.
			if (!parse_nested(value.push(), depth + 1))
				return;
			skip_whitespace();
		}
	}

	// Where a quoted text going on at `from` ends: its closing double quote (_end when none closes
	// it), escapes stepped over, and its first escape (null when it has none). The next double quote
	// is looked for once, and again only after an escape took it.
	struct Quoted
	{
		const char *closing;
		const char *first_escape;
	};
	Quoted scan_quoted(const char *from) const
	{
		const char *quote = nullptr;
		const char *first_escape = nullptr;
		for (const char *q = from; q < _end;) {
			if (!quote || quote < q) {
				quote = static_cast<const char *>(std::memchr(q, '"', size_t(_end - q)));
				if (!quote)
					return {_end, first_escape};
			}
			const void *backslash = std::memchr(q, '\\', size_t(quote - q));
			if (!backslash)
				return {quote, first_escape};
			if (!first_escape)
				first_escape = static_cast<const char *>(backslash);
			q = static_cast<const char *>(backslash) + 2;
		}
		return {_end, first_escape};
	}

	// The quoted text at _p (its opening quote) into `out`, zero-terminated. Its closing quote is
	// found first, so that `out` takes at once the room the text needs (escapes only shorten it): it
	// never grows in steps.
	void parse_quoted(Array<char> &out)
	{
		expect('"');
		if (at_end())
			error(_p, "Reached end of string while parsing");
		read_quoted(out, scan_quoted(_p));
	}

	// The quoted text from _p (past its opening quote), as scan_quoted found it, into `out`. Each
	// run of plain bytes before the next escape or the closing quote is copied whole.
	void read_quoted(Array<char> &out, const Quoted &quoted)
	{
		out.clear();
		if (quoted.closing != _end)
			out.reserve(uint32_t(quoted.closing - _p) + 1);
		const char *closing = quoted.closing;
		const char *escape = quoted.first_escape;
		while (true) {
			const char *run = _p;
			_p = escape ? escape : closing;
			append(out, run, uint32_t(_p - run));
			if (at_end())
				error(_p, "Reached end of string while parsing");
			if (*_p == '"') {
				++_p;
				break;
			}
			parse_escape(out);
			// An escape that took the quote scan_quoted stopped at (a malformed one reports itself
			// first) leaves the text open to the end.
			if (_p > closing)
				closing = _end;
			escape = static_cast<const char *>(std::memchr(_p, '\\', size_t(closing - _p)));
		}
		out.push_back(0);
	}

	// The key's quoted text into _text.
	void parse_quoted() { parse_quoted(_text); }

	// A quoted value: a text without escapes is copied once from the input; one with escapes is
	// read into storage of the value's own, which the value then takes.
	void parse_quoted(DynamicConfigValue &value)
	{
		expect('"');
		if (at_end())
			error(_p, "Reached end of string while parsing");
		const Quoted quoted = scan_quoted(_p);
		if (quoted.closing != _end && !quoted.first_escape) {
			// A zero taken from the input ends the text.
			const void *zero = std::memchr(_p, 0, size_t(quoted.closing - _p));
			const char *stop = zero ? static_cast<const char *>(zero) : quoted.closing;
			value.set_string(_p, uint32_t(stop - _p));
			_p = quoted.closing + 1;
			return;
		}
		Allocator *a = value.allocator();
		if (!a) {
			// The value's own check reports it.
			read_quoted(_text, quoted);
			value.set_string(_text.begin(), uint32_t(std::strlen(_text.begin())));
			return;
		}
		Array<char> text(*a);
		read_quoted(text, quoted);
		value.take_string(text);
	}

	static void append(Array<char> &out, const char *bytes, uint32_t n)
	{
		if (n == 0)
			return;
		const uint32_t at = out.size();
		out.resize(at + n);
		std::memcpy(out.begin() + at, bytes, n);
	}

	static int hex_digit(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	}

	void parse_escape(Array<char> &out)
	{
		++_p; // the backslash
		if (at_end())
			error(_p, "Reached end of string while parsing");
		const char c = *_p++;
		switch (c) {
		case '"':
		case '\\':
		case '/': out.push_back(c); return;
		case 'b': out.push_back(8); return;
		case 'f': out.push_back(12); return;
		case 'n': out.push_back(10); return;
		case 'r': out.push_back(13); return;
		case 't': out.push_back(9); return;
		case 'u': break;
		default: error(_p - 1, "Unknown escape character");
		}
		// Exactly four hex digits, never read past the text.
		if (_end - _p < 4)
			error(_end, "Reached end of string while parsing");
		uint32_t codepoint = 0;
		for (int i = 0; i < 4; ++i) {
			const int d = hex_digit(_p[i]);
			if (d < 0)
				error(_p, "Unknown escape character");
			codepoint = codepoint * 16 + uint32_t(d);
		}
		_p += 4;
		char bytes[4];
		const uint32_t n = encoding::utf8_encode(codepoint, bytes);
		// The code point 0 adds nothing.
		if (codepoint != 0)
			append(out, bytes, n);
	}

	// A triple-quoted value, copied once from the input (a zero ends the text).
	void parse_triple_quoted(DynamicConfigValue &value)
	{
		_p += 3;
		const char *start = _p;
		while (true) {
			if (_end - _p < 3)
				error(_p, "Reached end of data while parsing");
			if (_p[0] != '"') {
				// On to the next double quote, or to where fewer than three bytes are left.
				const void *quote = std::memchr(_p, '"', size_t(_end - _p));
				const char *next = quote ? static_cast<const char *>(quote) : _end;
				_p = next < _end - 2 ? next : _end - 2;
				continue;
			}
			if (_p[1] == '"' && _p[2] == '"' && (_p + 3 == _end || _p[3] != '"'))
				break;
			++_p;
		}
		const void *zero = std::memchr(start, 0, size_t(_p - start));
		const char *stop = zero ? static_cast<const char *>(zero) : _p;
		value.set_string(start, uint32_t(stop - start));
		_p += 3;
	}

	// The sum of the n digits at p, digit k adding digit / 10^(k+1) with the divisor grown by float
	// products; the first quotients come from the table (the same divisions, folded at compile
	// time). Once the sum has reached SETTLED[k], digit k and all later ones leave it unchanged.
	static float fraction_of(const char *p, uint32_t n)
	{
		float fraction = 0.0f;
		const uint32_t unchecked = n < FRACTION_CHECK_FROM ? n : FRACTION_CHECK_FROM;
		const uint32_t tabled = n < FRACTION_DIGITS ? n : FRACTION_DIGITS;
		uint32_t k = 0;
		for (; k < unchecked; ++k)
			fraction += FRACTION_QUOTIENTS[k][p[k] - '0'];
		for (; k < tabled; ++k) {
			if (fraction >= FRACTION_SETTLED[k])
				return fraction;
			fraction += FRACTION_QUOTIENTS[k][p[k] - '0'];
		}
		if (k == n || fraction >= FRACTION_SETTLED[FRACTION_DIGITS - 1])
			return fraction;
		float scale = FRACTION_DIVISORS[FRACTION_DIGITS - 1];
		for (; k < n; ++k) {
			scale *= 10.0f;
			fraction += float(p[k] - '0') / scale;
		}
		return fraction;
	}

	bool digit_here() const { return _p < _end && *_p >= '0' && *_p <= '9'; }

	void parse_number(DynamicConfigValue &value)
	{
		if (at_end())
			error(_p, "Reached end of string while parsing");
		bool negative = false;
		if (*_p == '-') {
			negative = true;
			++_p;
			if (at_end())
				error(_p, "Reached end of string while parsing");
		}
		// The integer part keeps its low 32 bits, computed without signed overflow.
		uint32_t part = 0;
		if (*_p == '0') {
			++_p;
		} else {
			if (*_p < '1' || *_p > '9')
				error(_p, "Expected number between 1 and 9");
			const char *digits_end = _p + float_fractions::digit_run(_p, _end);
			for (; _p < digits_end; ++_p)
				part = part * 10u + uint32_t(*_p - '0');
		}
		const int32_t integer = int32_t(negative ? 0u - part : part);
		float fraction = 0.0f;
		int32_t exponent = 0;
		if (!at_end() && *_p == '.') {
			++_p;
			const char *digits_end = _p + float_fractions::digit_run(_p, _end);
			if (digits_end == _p)
				error(_p, "Expected number between 1 and 9");
			fraction = fraction_of(_p, uint32_t(digits_end - _p));
			_p = digits_end;
			if (negative)
				fraction = -fraction;
		}
		if (!at_end() && (*_p == 'e' || *_p == 'E')) {
			++_p;
			bool negative_exponent = false;
			if (!at_end() && (*_p == '-' || *_p == '+'))
				negative_exponent = *_p++ == '-';
			if (!digit_here())
				error(_p, "Expected number between 1 and 9");
			while (digit_here()) {
				// Saturated: powf gives infinity or zero long before.
				if (exponent < 100000)
					exponent = exponent * 10 + (*_p - '0');
				++_p;
			}
			if (negative_exponent)
				exponent = -exponent;
		}
		if (fraction == 0.0f && exponent == 0) {
			value = integer;
			return;
		}
		// powf(10, 0) is exactly 1, and 1 * x is x.
		const float sum = float(integer) + fraction;
		value = exponent == 0 ? sum : std::pow(10.0f, float(exponent)) * sum;
	}

	Array<char> _text;
	DynamicString _key;
};

// "Parse error '<message>' at line <n>:\n\n<line>" into the thread's result buffer.
const char *error_text(const char *begin, const char *end, const char *at)
{
	int line = 1;
	const char *line_start = begin;
	for (const char *q = begin; q < at; ++q) {
		if (*q == '\n') {
			++line;
			line_start = q + 1;
		}
	}
	const char *line_end = at;
	while (line_end < end && *line_end != '\n' && *line_end != 0)
		++line_end;
	int length = int(line_end - line_start);
	if (length > 80)
		length = 80;
	// A text longer than the buffer is cut to fit.
	const int written = std::snprintf(t_result, sizeof(t_result), "Parse error '%s' at line %i:\n\n%.*s",
		t_message, line, length, line_start);
	return written >= 0 ? t_result : "Parse error";
}

} // namespace

const char *parse_simplified_json(SimplifiedJsonText text, DynamicConfigValue &value, Allocator &scratch)
{
	if (text.size == 0)
		return nullptr;
	const char *begin = text.text;
	const char *end = text.text + text.size;
	if (text.size >= 3 && static_cast<unsigned char>(begin[0]) == 0xEF &&
		static_cast<unsigned char>(begin[1]) == 0xBB && static_cast<unsigned char>(begin[2]) == 0xBF)
		begin += 3;
	SimplifiedJsonParser parser(begin, end, scratch);
	try {
		parser.parse_root(value);
	} catch (const ParseFailure &) {
		return error_text(text.text, end, parser._error_at);
	}
	return nullptr;
}

const char *parse_simplified_json(SimplifiedJsonText text, DynamicConfigValue &value)
{
	TempAllocator<2048> scratch;
	return parse_simplified_json(text, value, scratch);
}

} // namespace gorvane
