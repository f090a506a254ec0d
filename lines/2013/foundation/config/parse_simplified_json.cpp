#include "foundation/config/parse_simplified_json.h"

#include "foundation/error/error.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/encoding.h"
#include "foundation/utility/logging.h"

#include "float_fractions/fraction_table.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

const char REPORT_FILE[] = "parse_simplified_json";
const char REPORT_FORMAT[] = "Parse error '%s' at line %i:\n\n%s";
constexpr uint32_t LINE_TEXT_MAX = 80;

enum class Mode
{
	FATAL,
	LOGGED,
	RECORDING,
};

// A run of bytes copied whole onto the text.
void append(Vector<char> &text, const char *first, const char *last)
{
	text.push_bytes(first, uint32_t(last - first));
}

constexpr uint32_t FRACTION_DIGITS = float_fractions::DIGITS;
constexpr const float (&FRACTION_DIVISORS)[FRACTION_DIGITS] = float_fractions::TABLES.divisors;
constexpr const float (&FRACTION_QUOTIENTS)[FRACTION_DIGITS][10] = float_fractions::TABLES.quotients;
// The count of fraction digits after which the parser tests whether later digits can still change
// the sum.
constexpr ptrdiff_t SETTLE_DIGITS = 9;
static_assert(SETTLE_DIGITS < ptrdiff_t(FRACTION_DIGITS), "the next row is in the table");

// Thrown where the parse fails and caught by the nearest nesting level, which marks the parse
// failed and returns, or by the entry; carries nothing, the parser holds the record. The levels
// above return one by one instead of being unwound: a failure deep in a text costs a few frames of
// unwinding, not a thousand.
struct ParseAbort
{};

// The elements of the arrays under way, in chunks that never move: an element is parsed where it
// lies while deeper arrays push theirs. An array takes its elements once it is complete, at its exact
// size, so a parse never keeps the buffers an array outgrew. The chunks stay for the parse's later
// arrays.
class ElementStack
{
public:
	explicit ElementStack(Allocator &scratch) : _scratch(&scratch), _chunks(scratch), _size(0) {}
	~ElementStack()
	{
		for (DynamicConfigValue *chunk : _chunks)
			_scratch->deallocate(chunk);
	}
	ElementStack(const ElementStack &) = delete;
	ElementStack &operator=(const ElementStack &) = delete;

	// A NIL element bound to `values`.
	DynamicConfigValue &push(Allocator &values)
	{
		if (_size == _chunks.size() * CHUNK) {
			_chunks.reserve(_chunks.size() + 1);
			void *chunk = _scratch->allocate(uint32_t(sizeof(DynamicConfigValue) * CHUNK),
				uint32_t(alignof(DynamicConfigValue) < 4 ? 4 : alignof(DynamicConfigValue)));
			_chunks.push_back(static_cast<DynamicConfigValue *>(chunk));
		}
		DynamicConfigValue *slot = &(*this)[_size];
		new (slot) DynamicConfigValue(values);
		++_size;
		return *slot;
	}
	DynamicConfigValue &operator[](uint32_t i) { return _chunks[i / CHUNK][i % CHUNK]; }
	uint32_t size() const { return _size; }
	// The elements above n are gone: moved into their array, or left to an allocator that lets go of
	// everything at once.
	void pop_to(uint32_t n) { _size = n; }

private:
	static constexpr uint32_t CHUNK = 256;
	Allocator *_scratch;
	Vector<DynamicConfigValue *> _chunks;
	uint32_t _size;
};

class SimplifiedJsonParser
{
public:
	// The scratch comes from `scratch`, or from a temporary allocator of the parse's own when null.
	SimplifiedJsonParser(const char *text, uint32_t length, Mode mode, SourceInfo record, void *user_data,
		Allocator *scratch = nullptr)
		: _position(text), _end(text + length), _text(text), _record(record), _user_data(user_data),
		  _mode(mode), _scratch(scratch ? *scratch : _scratch_allocator), _counted(scratch != nullptr),
		  _elements(scratch ? *scratch : _scratch_allocator)
	{}

	void parse_root(DynamicConfigValue &out);
	void report_error() const;
	void log_error() const;
	void write_error(char *report, uint32_t size) const;
	// The parse stopped where it stood because its allocator refused a request.
	void note_refusal()
	{
		_site = __LINE__;
		_message = "Message needs more memory than it may take";
		_error_position = _position;
	}
	void skip_bom()
	{
		if (_end - _position >= 3 && std::memcmp(_position, "\xEF\xBB\xBF", 3) == 0)
			_position += 3;
	}

private:
	[[noreturn]] void error(int32_t site, const char *message, const char *position)
	{
		_site = site;
		_message = message;
		_error_position = position;
		throw ParseAbort();
	}
	// A failure a nesting level caught ends the parse as one thrown at the top does.
	void fail_if_caught();
	// The error's line number and the first bytes of its line.
	int32_t line_info(char *line_text) const;

	bool at_end() const { return _position >= _end; }
	bool next_is(char c) const { return _position < _end && *_position == c; }
	void expect(char c);
	void skip_whitespace();
	void parse_object(DynamicConfigValue &out, uint32_t depth);
	void parse_array(DynamicConfigValue &out, uint32_t depth);
	// The array made of the elements above `base`, which leave the stack. `complete`: the array was
	// read to its end; otherwise the parse stops, and the array keeps what was read, unless the
	// parse's allocator lets go of everything at once.
	void take_elements(DynamicConfigValue &out, uint32_t base, bool complete);
	void parse_value(DynamicConfigValue &out, uint32_t depth);
	// A value inside an array or an object; false when the parse failed, after which the caller
	// returns at once.
	bool parse_nested(DynamicConfigValue &out, uint32_t depth);
	// Until the end of the text (the root without braces) or a "}" (braced).
	void parse_members(DynamicConfigValue &out, uint32_t depth, bool braced);
	// The key's text up to its end or its first zero: in the input when it needs no rewriting, else
	// in `scratch`.
	void parse_key(Vector<char> &scratch, const char *&key, uint32_t &length);
	// At a quote: a text without escapes is taken where it stands (up to its first zero) and passed
	// over; false, with nothing read, for any other.
	bool take_plain_text(const char *&text, uint32_t &length);
	void parse_string(Vector<char> &text);
	void parse_long_string(Vector<char> &text);
	void parse_number(DynamicConfigValue &out);
	void parse_literal(const char *rest);
	void record(DynamicConfigValue &value, const char *begin) const
	{
		if (_mode == Mode::RECORDING)
			value.set_source_handle(_record(_text, begin, _position, _user_data));
	}

	const char *_position;
	const char *_end;
	const char *_text;
	SourceInfo _record;
	void *_user_data;
	Mode _mode;

	int32_t _site = 0;
	const char *_message = "";
	const char *_error_position = nullptr;
	char _message_buffer[96];
	// The text of the key or string being read, reused by every one of this parse: a key is used up
	// before its value is read.
	TempAllocator _scratch_allocator;
	Vector<char> _scratch;
	// The parse's values come from an allocator that may refuse (and then lets go of them in bulk).
	bool _counted;
	// Set by a nesting level that caught a failure: every level above returns at once.
	bool _failed = false;
	ElementStack _elements;
};

int32_t SimplifiedJsonParser::line_info(char *line_text) const
{
	int32_t line = 1;
	const char *line_start = _text;
	const char *stop = _error_position < _end ? _error_position : _end;
	for (const char *p = _text; p < stop; ++p) {
		if (*p == '\n') {
			++line;
			line_start = p + 1;
		}
	}
	uint32_t n = 0;
	while (line_start + n < _end && n < LINE_TEXT_MAX && line_start[n] != '\n' && line_start[n] != 0)
		++n;
	std::memcpy(line_text, line_start, n);
	line_text[n] = 0;
	return line;
}

void SimplifiedJsonParser::report_error() const
{
	char line_text[LINE_TEXT_MAX + 1];
	const int32_t line = line_info(line_text);
	error::report_assert(_site, REPORT_FILE, REPORT_FORMAT, _message, line, line_text);
}

void SimplifiedJsonParser::log_error() const
{
	char line_text[LINE_TEXT_MAX + 1];
	const int32_t line = line_info(line_text);
	logging::warning("Json Parser", REPORT_FORMAT, _message, line, line_text);
}

void SimplifiedJsonParser::write_error(char *report, uint32_t size) const
{
	char line_text[LINE_TEXT_MAX + 1];
	const int32_t line = line_info(line_text);
	std::snprintf(report, size, REPORT_FORMAT, _message, line, line_text);
}

void SimplifiedJsonParser::expect(char c)
{
	const int rest = int(_end - _position);
	if (_position >= _end) {
		if (_mode != Mode::LOGGED)
			error::report_assert(__LINE__, __FILE__,
				"Assertion failed: %s\n\nReached end while looking for character %c in %s", "start < end", c,
				"");
		std::snprintf(
			_message_buffer, sizeof _message_buffer, "Reached end while looking for character %c", c);
		error(__LINE__, _message_buffer, _position);
	}
	if (*_position != c) {
		if (_mode != Mode::LOGGED)
			error::report_assert(__LINE__, __FILE__,
				"Assertion failed: %s\n\nCharacter %c did not match expectation %c at %.*s", "*start == c",
				*_position, c, rest, _position);
		std::snprintf(_message_buffer, sizeof _message_buffer, "Character %c did not match expectation %c",
			*_position, c);
		error(__LINE__, _message_buffer, _position);
	}
	++_position;
}

void SimplifiedJsonParser::skip_whitespace()
{
	while (_position < _end) {
		const char c = *_position;
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
			++_position;
		} else if (c == '/') {
			const char *opener = _position;
			if (_position + 1 < _end && _position[1] == '/') {
				const void *lf = std::memchr(_position, '\n', size_t(_end - _position));
				_position = lf ? static_cast<const char *>(lf) + 1 : _end;
			} else if (_position + 1 < _end && _position[1] == '*') {
				// The closing "*/" is looked for from the opener's star on.
				const char *p = _position + 1;
				while (p + 1 < _end && !(p[0] == '*' && p[1] == '/'))
					++p;
				_position = p + 1 < _end ? p + 2 : _end;
			} else {
				error(389, "Bad comment", opener);
			}
		} else {
			return;
		}
	}
}

void SimplifiedJsonParser::parse_root(DynamicConfigValue &out)
{
	skip_whitespace();
	if (next_is('{')) {
		parse_object(out, 1);
		fail_if_caught();
		return;
	}
	if (at_end()) {
		if (_mode == Mode::RECORDING) {
			out.set_empty_object();
			record(out, _text);
		}
		return;
	}
	const char *begin = _position;
	out.set_empty_object();
	parse_members(out, 1, false);
	fail_if_caught();
	record(out, begin);
}

void SimplifiedJsonParser::fail_if_caught()
{
	if (_failed)
		throw ParseAbort();
}

bool SimplifiedJsonParser::parse_nested(DynamicConfigValue &out, uint32_t depth)
{
	try {
		parse_value(out, depth);
	} catch (const ParseAbort &) {
		_failed = true;
	}
	return !_failed;
}

void SimplifiedJsonParser::parse_members(DynamicConfigValue &out, uint32_t depth, bool braced)
{
	Allocator &allocator = *out.allocator();
	for (;;) {
		const char *key;
		uint32_t key_length;
		parse_key(_scratch, key, key_length);
		skip_whitespace();
		expect(next_is(':') ? ':' : '=');
		skip_whitespace();
		DynamicConfigValue &member = out.find_or_make(key, key_length);
		// A repeated key may hold a scalar, which has forgotten its allocator.
		member.set_nil(allocator);
		if (!parse_nested(member, depth))
			return;
		skip_whitespace();
		if (braced ? next_is('}') : at_end())
			return;
	}
}

void SimplifiedJsonParser::parse_object(DynamicConfigValue &out, uint32_t depth)
{
	if (depth > MAX_SJSON_NESTING)
		error(__LINE__, "Nesting too deep", _position);
	const char *begin = _position;
	out.set_empty_object();
	expect('{');
	skip_whitespace();
	const bool empty = next_is('}');
	if (!empty)
		parse_members(out, depth, true);
	if (_failed)
		return;
	expect('}');
	if (empty)
		record(out, begin);
}

void SimplifiedJsonParser::take_elements(DynamicConfigValue &out, uint32_t base, bool complete)
{
	if (!complete && _counted) {
		// What was made may be half made where the allocator refused: it is not walked.
		_elements.pop_to(base);
		return;
	}
	const uint32_t n = _elements.size() - base;
	out.set_empty_array(n);
	for (uint32_t i = 0; i < n; ++i)
		out.push().swap(_elements[base + i]);
	_elements.pop_to(base);
}

void SimplifiedJsonParser::parse_array(DynamicConfigValue &out, uint32_t depth)
{
	if (depth > MAX_SJSON_NESTING)
		error(__LINE__, "Nesting too deep", _position);
	// The array is made once its elements are known.
	Allocator &values = *out.allocator();
	expect('[');
	skip_whitespace();
	const uint32_t base = _elements.size();
	// However the array's parse ends, its elements leave the stack.
	struct UnderWay
	{
		~UnderWay()
		{
			if (!complete)
				parser.take_elements(out, base, false);
		}
		SimplifiedJsonParser &parser;
		DynamicConfigValue &out;
		uint32_t base;
		bool complete;
	} under_way{*this, out, base, false};
	while (!next_is(']')) {
		if (!parse_nested(_elements.push(values), depth))
			return;
		skip_whitespace();
	}
	expect(']');
	take_elements(out, base, true);
	under_way.complete = true;
}

void SimplifiedJsonParser::parse_value(DynamicConfigValue &out, uint32_t depth)
{
	skip_whitespace();
	const char *begin = _position;
	const char c = _position < _end ? *_position : 0;
	if (c == '{') {
		parse_object(out, depth + 1);
	} else if (c == '[') {
		parse_array(out, depth + 1);
	} else if (c == '"') {
		Vector<char> &text = _scratch;
		const char *plain;
		uint32_t plain_length;
		if (_end - _position >= 3 && _position[1] == '"' && _position[2] == '"') {
			parse_long_string(text);
			out.set_string(text.begin(), uint32_t(std::strlen(text.begin())));
		} else if (take_plain_text(plain, plain_length)) {
			out.set_string(plain, plain_length);
		} else {
			parse_string(text);
			out.set_string(text.begin(), uint32_t(std::strlen(text.begin())));
		}
	} else if (c == '-' || (c >= '0' && c <= '9')) {
		parse_number(out);
	} else if (c == 't') {
		out.set_bool(true);
		++_position;
		parse_literal("rue");
	} else if (c == 'f') {
		out.set_bool(false);
		++_position;
		parse_literal("alse");
	} else if (c == 'n') {
		out.set_nil();
		++_position;
		parse_literal("ull");
	} else {
		error(_mode == Mode::RECORDING ? 579 : 443, "Unexpected character", _position);
	}
	if (_failed)
		return;
	record(out, begin);
}

void SimplifiedJsonParser::parse_literal(const char *rest)
{
	for (; *rest; ++rest)
		expect(*rest);
}

void SimplifiedJsonParser::parse_key(Vector<char> &scratch, const char *&key, uint32_t &length)
{
	if (next_is('"')) {
		if (take_plain_text(key, length))
			return;
		parse_string(scratch);
		// A zero taken from an escape ends the key, as it ends any text.
		key = scratch.begin();
		length = uint32_t(std::strlen(key));
		return;
	}
	const char *p = _position;
	while (p < _end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '=' && *p != ':')
		++p;
	if (p >= _end)
		error(252, "Reached end of string while parsing", p);
	key = _position;
	length = uint32_t(strnlen(key, size_t(p - key)));
	_position = p;
}

bool SimplifiedJsonParser::take_plain_text(const char *&text, uint32_t &length)
{
	const char *first = _position + 1;
	const void *quote = std::memchr(first, '"', size_t(_end - first));
	if (!quote)
		return false;
	const char *last = static_cast<const char *>(quote);
	if (std::memchr(first, '\\', size_t(last - first)))
		return false;
	text = first;
	length = uint32_t(strnlen(first, size_t(last - first)));
	_position = last + 1;
	return true;
}

namespace {

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

} // namespace

void SimplifiedJsonParser::parse_string(Vector<char> &text)
{
	text.resize(0);
	expect('"');
	// The next double quote is looked for once, and again only after an escape consumed it; each run
	// of plain bytes before it is found and copied whole.
	const char *quote = nullptr;
	for (;;) {
		if (!quote || quote < _position) {
			quote = static_cast<const char *>(std::memchr(_position, '"', size_t(_end - _position)));
			if (!quote)
				quote = _end;
		}
		const char *run = _position;
		const void *backslash = std::memchr(run, '\\', size_t(quote - run));
		_position = backslash ? static_cast<const char *>(backslash) : quote;
		append(text, run, _position);
		if (_position >= _end)
			error(178, "Reached end of string while parsing", _position);
		if (*_position == '"')
			break;
		const char *escape = _position++;
		if (_position >= _end)
			error(178, "Reached end of string while parsing", _position);
		const char e = *_position++;
		switch (e) {
		case '"':
		case '\\':
		case '/': text.push_back(e); break;
		case 'b': text.push_back('\b'); break;
		case 'f': text.push_back('\f'); break;
		case 'n': text.push_back('\n'); break;
		case 'r': text.push_back('\r'); break;
		case 't': text.push_back('\t'); break;
		case 'u': {
			// Four bytes, read as hex up to the first byte that is not a digit; all inside the text.
			if (_end - _position < 4)
				error(178, "Reached end of string while parsing", _end);
			if (hex_digit(_position[0]) < 0)
				error(207, "Unknown escape character", escape);
			uint32_t code_point = 0;
			for (int i = 0; i < 4 && hex_digit(_position[i]) >= 0; ++i)
				code_point = code_point * 16 + uint32_t(hex_digit(_position[i]));
			_position += 4;
			if (code_point) {
				char utf8[8];
				const char *stop = encoding::utf8_encode(code_point, utf8);
				append(text, utf8, stop);
			}
			break;
		}
		default: error(207, "Unknown escape character", escape);
		}
	}
	++_position;
	text.push_back(0);
}

void SimplifiedJsonParser::parse_long_string(Vector<char> &text)
{
	text.resize(0);
	_position += 3;
	const char *start = _position;
	while (_end - _position >= 3 && !(_position[0] == '"' && _position[1] == '"' && _position[2] == '"'))
		++_position;
	if (_end - _position < 3)
		error(226, "Reached end of data while parsing", _end);
	append(text, start, _position);
	text.push_back(0);
	_position += 3;
}

void SimplifiedJsonParser::parse_number(DynamicConfigValue &out)
{
	if (at_end())
		error(273, "Reached end of string while parsing", _position);
	const bool negative = *_position == '-';
	if (negative) {
		++_position;
		if (at_end())
			error(278, "Reached end of string while parsing", _position);
	}
	auto digit = [this] { return _position < _end && *_position >= '0' && *_position <= '9'; };
	// Wraps as the 32-bit accumulator of the format's writer side expects.
	uint32_t integer = 0;
	if (*_position == '0') {
		++_position;
	} else if (*_position >= '1' && *_position <= '9') {
		while (digit())
			integer = integer * 10 + uint32_t(*_position++ - '0');
	} else {
		error(283, "Expected number between 1 and 9", _position);
	}
	float fraction = 0.0f;
	if (next_is('.')) {
		++_position;
		if (!digit())
			error(297, "Expected number between 1 and 9", _position);
		// Digit k adds digit / 10^(k+1), the divisor grown by float products; the first quotients
		// come from the table (the same divisions, folded at compile time).
		const char *table_end =
			_end - _position > ptrdiff_t(FRACTION_DIGITS) ? _position + FRACTION_DIGITS : _end;
		const float *row = FRACTION_QUOTIENTS[0];
		const char *p = _position;
		const char *settle = table_end - p > SETTLE_DIGITS ? p + SETTLE_DIGITS : table_end;
		for (; p < settle; ++p, row += 10) {
			const uint32_t d = uint32_t(uint8_t(*p) - uint8_t('0'));
			if (d > 9)
				break;
			fraction += row[d];
		}
		if (p == settle) {
			// Rounding is monotonic: when the largest quotient the next digit can add leaves the sum
			// as it is, every later digit does too (their quotients only get smaller), so the rest
			// of the digits are only passed over.
			if (fraction + row[9] == fraction) {
				while (p < _end && uint8_t(uint8_t(*p) - uint8_t('0')) <= 9)
					++p;
			} else {
				for (; p < table_end; ++p, row += 10) {
					const uint32_t d = uint32_t(uint8_t(*p) - uint8_t('0'));
					if (d > 9)
						break;
					fraction += row[d];
				}
			}
		}
		_position = p;
		float divisor = FRACTION_DIVISORS[FRACTION_DIGITS - 1] * 10.0f;
		while (digit()) {
			fraction += float(*_position++ - '0') / divisor;
			divisor *= 10.0f;
		}
		if (negative)
			fraction = -fraction;
	}
	if (negative)
		integer = 0u - integer;
	uint32_t exponent = 0;
	if (next_is('e') || next_is('E')) {
		++_position;
		const bool negative_exponent = next_is('-');
		if (next_is('-') || next_is('+'))
			++_position;
		if (!digit())
			error(314, "Expected number between 1 and 9", _position);
		while (digit())
			exponent = exponent * 10 + uint32_t(*_position++ - '0');
		if (negative_exponent)
			exponent = 0u - exponent;
	}
	const int32_t signed_integer = int32_t(integer);
	const int32_t signed_exponent = int32_t(exponent);
	if (fraction == 0.0f && signed_exponent == 0) {
		out.set_integer(signed_integer);
		return;
	}
	// pow(10, 0) is exactly 1, and 1 * x is x.
	const float sum = float(signed_integer) + fraction;
	out.set_float(signed_exponent == 0 ? sum : float(std::pow(10.0, double(signed_exponent))) * sum);
}

void check_output(DynamicConfigValue &out)
{
	if (!out.allocator())
		error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", "_allocator");
}

} // namespace

void parse_simplified_json(const char *text, uint32_t length, DynamicConfigValue &out)
{
	if (length == 0)
		return;
	check_output(out);
	SimplifiedJsonParser parser(text, length, Mode::FATAL, nullptr, nullptr);
	parser.skip_bom();
	try {
		parser.parse_root(out);
	} catch (const ParseAbort &) {
		parser.report_error();
	}
}

bool try_parse_simplified_json(const char *text, uint32_t length, DynamicConfigValue &out)
{
	if (length == 0)
		return true;
	check_output(out);
	SimplifiedJsonParser parser(text, length, Mode::LOGGED, nullptr, nullptr);
	parser.skip_bom();
	try {
		parser.parse_root(out);
	} catch (const ParseAbort &) {
		parser.log_error();
		return false;
	}
	return true;
}

namespace {

// The reporting parse; `scratch`, when given, is where the parse takes its working memory (the
// counted form), and only such an allocator refuses.
bool try_parse_reporting(const char *text, uint32_t length, DynamicConfigValue &out, char *report,
	uint32_t report_size, Allocator *scratch)
{
	if (report_size)
		report[0] = '\0';
	if (length == 0)
		return true;
	check_output(out);
	SimplifiedJsonParser parser(text, length, Mode::LOGGED, nullptr, nullptr, scratch);
	parser.skip_bom();
	try {
		parser.parse_root(out);
	} catch (const ParseAbort &) {
		if (report_size)
			parser.write_error(report, report_size);
		return false;
	} catch (const AllocationRefused &) {
		parser.note_refusal();
		if (report_size)
			parser.write_error(report, report_size);
		return false;
	}
	return true;
}

} // namespace

bool try_parse_simplified_json(
	const char *text, uint32_t length, DynamicConfigValue &out, char *report, uint32_t report_size)
{
	return try_parse_reporting(text, length, out, report, report_size, nullptr);
}

bool try_parse_counted_json(
	const char *text, uint32_t length, DynamicConfigValue &out, char *report, uint32_t report_size)
{
	return try_parse_reporting(text, length, out, report, report_size, out.allocator());
}

void parse_simplified_json_with_source(
	const char *text, uint32_t length, DynamicConfigValue &out, SourceInfo record, void *user_data)
{
	if (length == 0)
		return;
	check_output(out);
	SimplifiedJsonParser parser(text, length, Mode::RECORDING, record, user_data);
	parser.skip_bom();
	try {
		parser.parse_root(out);
	} catch (const ParseAbort &) {
		parser.report_error();
	}
}

} // namespace gorvane
