#include "foundation/config/parse_simplified_json.h"

#include "foundation/collection/array.h"
#include "foundation/collection/array_storage.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/text_scan.h"
#include "foundation/error/assert.h"
#include "foundation/error/logging.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/utility/encoding.h"

#include "float_fractions/digit_run.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

constexpr unsigned MESSAGE_SIZE = 2048;

// Thrown by sjson_raise_error and caught by the nearest nesting level (or the entry), which marks
// the parse failed and returns: the levels above return one by one instead of being unwound, so a
// refusal deep in a text costs a few frames of unwinding, not a thousand. Nothing is shared, so
// another thread's parse is never disturbed.
struct SjsonFailure
{};

// The state of one parse.
struct Reader
{
	const char *start;
	const char *p;
	const char *end;
	SjsonPositionCallback callback;
	void *user;
	unsigned depth;
	// Set by a nesting level that caught a failure: every level above returns at once.
	bool failed;
	BudgetAllocator *budget; // null: no budget
	Array<char> *scratch; // decoded keys and texts, reused by every step
	const char *error_position;
	char message[MESSAGE_SIZE];
};

[[noreturn]] void sjson_raise_error(Reader &r, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vsnprintf(r.message, MESSAGE_SIZE, format, args);
	va_end(args);
	r.error_position = r.p;
	throw SjsonFailure();
}

void store_position(Reader &r, DynamicConfigValue &v, const char *begin)
{
	if (r.callback)
		v.set_source_info(r.callback(r.start, begin, r.p, r.user));
}

bool at_end(const Reader &r) { return r.p >= r.end; }

void sjson_skip_comment(Reader &r)
{
	if (r.end - r.p < 2)
		sjson_raise_error(r, "Bad comment");
	if (r.p[1] == '/') {
		const char *nl = (const char *)memchr(r.p + 2, '\n', size_t(r.end - r.p - 2));
		r.p = nl ? nl + 1 : r.end;
		return;
	}
	if (r.p[1] != '*')
		sjson_raise_error(r, "Bad comment");
	// The search starts at the opening '/', so "/*/" is a whole comment.
	for (const char *q = r.p; q + 1 < r.end; ++q) {
		if (q[0] == '*' && q[1] == '/') {
			r.p = q + 2;
			return;
		}
	}
	r.p = r.end;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

void sjson_skip_whitespace_and_comments(Reader &r)
{
	while (r.p < r.end) {
		char c = *r.p;
		if (is_separator(c))
			++r.p;
		else if (c == '/')
			sjson_skip_comment(r);
		else
			return;
	}
}

// Most calls stand at a value or a key already: that case costs one test and no call.
inline void sjson_skip_whitespace(Reader &r)
{
	if (r.p < r.end && (is_separator(*r.p) || *r.p == '/'))
		sjson_skip_whitespace_and_comments(r);
}

void sjson_expect(Reader &r, char c)
{
	if (at_end(r))
		sjson_raise_error(r, "Reached end while looking for character %c", c);
	if (*r.p != c)
		sjson_raise_error(r, "Character %c did not match expectation %c", *r.p, c);
	++r.p;
}

void check_budget(Reader &r)
{
	if (r.budget && r.budget->spent())
		sjson_raise_error(r, "%s", SJSON_BUDGET_SPENT);
}

// Before a block of `bytes`: one that would pass the budget is not taken at all.
void check_block(Reader &r, uint64_t bytes)
{
	if (r.budget && r.budget->would_pass(bytes))
		sjson_raise_error(r, "%s", SJSON_BUDGET_SPENT);
}

// Arrays and objects grow by doubling while the old block is still held: a growth alone could take
// twice what the whole message took before it, so it is asked for before it is made.
void check_array_growth(Reader &r, const DynamicConfigValue &array)
{
	if (!r.budget)
		return;
	const DynamicConfigValue::ArrayType &elements = array.array_unsafe();
	if (elements.size() == elements.capacity())
		check_block(r,
			uint64_t(array_storage::grown_capacity(elements.capacity(), elements.size() + 1)) *
				sizeof(DynamicConfigValue));
}

// The scratch text grows as an array does, before `more` bytes are appended.
void check_scratch_growth(Reader &r, const Array<char> &scratch, uint64_t more)
{
	if (r.budget && scratch.size() + more > scratch.capacity())
		check_block(r, array_storage::grown_capacity(scratch.capacity(), uint32_t(scratch.size() + more)));
}

void check_object_growth(Reader &r, const DynamicConfigValue &object)
{
	const DynamicConfigValue::ObjectType &members = object.object_unsafe();
	// A full table grows to some twice its slots (at least 27), each a marker and a member.
	if (r.budget && members.full())
		check_block(r,
			(2 * uint64_t(members.num_buckets()) + 27) *
				(sizeof(uint32_t) + sizeof(Pair<DynamicString, DynamicConfigValue>)));
}

void enter_nesting(Reader &r)
{
	if (++r.depth > SJSON_MAX_NESTING)
		sjson_raise_error(r, "Nesting deeper than %u levels", SJSON_MAX_NESTING);
}

void append(Array<char> &out, const char *p, unsigned n)
{
	if (n == 0)
		return;
	unsigned at = out.size();
	out.resize(at + n);
	memcpy(out.begin() + at, p, n);
}

void append(Array<char> &out, char c) { out.push_back(c); }

// Terminates the scratch text (the terminator is not counted in its size) and returns it.
const char *terminated(Array<char> &out)
{
	out.push_back(0);
	out.pop_back();
	return out.begin();
}

void append_utf8(Array<char> &out, unsigned cp)
{
	// Each \u stands alone (surrogates are not paired); its bytes go in up to the first zero byte,
	// so code point 0 appends nothing.
	char bytes[4];
	const char *end = encoding::utf8_encode(int32_t(cp), bytes);
	for (const char *b = bytes; b < end && *b; ++b)
		append(out, *b);
}

// Leading hexadecimal digits of the four bytes; none gives 0.
unsigned hex4(const char *p)
{
	unsigned v = 0;
	for (int i = 0; i < 4; ++i) {
		char c = p[i];
		unsigned d;
		if (c >= '0' && c <= '9')
			d = unsigned(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = unsigned(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = unsigned(c - 'A' + 10);
		else
			break;
		v = v * 16 + d;
	}
	return v;
}

// Text with escapes, from after the opening quote to after the closing one, into r.scratch.
void sjson_parse_string(Reader &r)
{
	Array<char> &out = *r.scratch;
	for (;;) {
		const char *run = r.p;
		r.p = text_scan::find_quote_or_backslash(r.p, r.end);
		// The run and the escape after it (at most 4 bytes).
		check_scratch_growth(r, out, uint64_t(r.p - run) + 4);
		append(out, run, unsigned(r.p - run));
		if (at_end(r))
			sjson_raise_error(r, "Reached end of string while parsing");
		if (*r.p++ == '"')
			return;
		if (at_end(r))
			sjson_raise_error(r, "Reached end of string while parsing");
		char c = *r.p++;
		switch (c) {
		case '"':
		case '\\':
		case '/': append(out, c); break;
		case 'b': append(out, '\b'); break;
		case 'f': append(out, '\f'); break;
		case 'n': append(out, '\n'); break;
		case 'r': append(out, '\r'); break;
		case 't': append(out, '\t'); break;
		case 'u':
			if (r.end - r.p < 4)
				sjson_raise_error(r, "Reached end of string while parsing");
			append_utf8(out, hex4(r.p));
			r.p += 4;
			break;
		default:
			// The error lies at the cursor, after the byte that follows the backslash.
			sjson_raise_error(r, "Unknown escape character");
		}
	}
}

// The closing quote of a text without escapes; null when a backslash or the end comes first.
const char *plain_string_end(const Reader &r)
{
	const char *q = text_scan::find_quote_or_backslash(r.p, r.end);
	return q < r.end && *q == '"' ? q : nullptr;
}

// A key into r.scratch, terminated; returns it.
const char *sjson_parse_key(Reader &r)
{
	Array<char> &key = *r.scratch;
	key.resize(0);
	if (at_end(r) || *r.p != '"') {
		const char *begin = r.p;
		while (r.p < r.end) {
			char c = *r.p;
			if (c == ' ' || c == '\t' || c == '\n' || c == '=' || c == ':')
				break;
			++r.p;
		}
		if (at_end(r))
			sjson_raise_error(r, "Reached end of string while parsing");
		check_scratch_growth(r, key, uint64_t(r.p - begin) + 1);
		append(key, begin, unsigned(r.p - begin));
		return terminated(key);
	}
	++r.p;
	if (const char *close = plain_string_end(r)) {
		check_scratch_growth(r, key, uint64_t(close - r.p) + 1);
		append(key, r.p, unsigned(close - r.p));
		r.p = close + 1;
		return terminated(key);
	}
	sjson_parse_string(r);
	return terminated(key);
}

void sjson_parse_value(Reader &r, DynamicConfigValue &v);

// A value inside an array or an object; false when the parse failed (r.failed), after which the
// caller returns at once.
bool sjson_parse_nested(Reader &r, DynamicConfigValue &v)
{
	try {
		sjson_parse_value(r, v);
	} catch (const SjsonFailure &) {
		r.failed = true;
	}
	return !r.failed;
}

// One "key = value" member of an object, key and value each followed by white space.
void sjson_parse_member(Reader &r, DynamicConfigValue &object)
{
	const char *key = sjson_parse_key(r);
	check_object_growth(r, object);
	check_block(r, uint64_t(r.scratch->size()) + 1);
	// One lookup: a key already present leaves the member count unchanged.
	const unsigned members = object.object_unsafe().size();
	DynamicConfigValue &member = object[key];
	if (object.object_unsafe().size() == members)
		sjson_raise_error(r, "Object already has key `%s`.", key);
	sjson_skip_whitespace(r);
	if (!at_end(r) && *r.p == ':')
		++r.p;
	else
		sjson_expect(r, '=');
	sjson_skip_whitespace(r);
	if (!sjson_parse_nested(r, member))
		return;
	sjson_skip_whitespace(r);
}

void sjson_parse_object(Reader &r, DynamicConfigValue &v)
{
	enter_nesting(r);
	v.set_empty_object(0);
	sjson_expect(r, '{');
	sjson_skip_whitespace(r);
	if (!at_end(r) && *r.p == '}') {
		++r.p;
		--r.depth;
		return;
	}
	while (!at_end(r) && *r.p != '}') {
		sjson_parse_member(r, v);
		if (r.failed)
			return;
	}
	sjson_expect(r, '}');
	--r.depth;
}

// The elements of an array of numbers, literals and texts only, counted ahead from its '[' to its
// ']'; 0 when the count meets anything else (an array, an object, a comment, a block text) and the
// array grows as it is read. Built at once in a block of their number, the elements leave behind
// none of the smaller blocks a growing array copies itself out of: in an arena, where no block is
// freed, those would take as much again. Tokens are told apart as the parse does, but the count
// need not be exact: an array that holds more grows on.
unsigned count_scalar_elements(const Reader &r)
{
	unsigned count = 0;
	for (const char *p = r.p + 1; p < r.end;) {
		const char c = *p;
		if (is_separator(c)) {
			++p;
		} else if (c == ']') {
			return count;
		} else if (c == '[' || c == '{' || c == '/') {
			return 0;
		} else if (c == '"') {
			if (r.end - p >= 3 && p[1] == '"' && p[2] == '"')
				return 0;
			for (++p;;) {
				p = text_scan::find_quote_or_backslash(p, r.end);
				if (p >= r.end)
					return 0;
				if (*p++ == '"')
					break;
				++p;
			}
			++count;
		} else {
			while (p < r.end && !is_separator(*p) && *p != ']' && *p != '[' && *p != '{' && *p != '"' &&
				*p != '/')
				++p;
			++count;
		}
	}
	return 0;
}

void sjson_parse_array(Reader &r, DynamicConfigValue &v)
{
	enter_nesting(r);
	unsigned capacity = 0;
	if (r.budget) {
		capacity = count_scalar_elements(r);
		check_block(r, uint64_t(capacity) * sizeof(DynamicConfigValue));
	}
	v.set_empty_array(capacity);
	sjson_expect(r, '[');
	sjson_skip_whitespace(r);
	while (!at_end(r) && *r.p != ']') {
		check_array_growth(r, v);
		DynamicConfigValue &element = v.push();
		if (!sjson_parse_nested(r, element))
			return;
		sjson_skip_whitespace(r);
	}
	sjson_expect(r, ']');
	--r.depth;
}

void sjson_parse_string_value(Reader &r, DynamicConfigValue &v)
{
	++r.p;
	if (const char *close = plain_string_end(r)) {
		check_block(r, uint64_t(close - r.p) + 1);
		v.set_string(r.p, unsigned(close - r.p));
		r.p = close + 1;
		return;
	}
	r.scratch->resize(0);
	sjson_parse_string(r);
	check_block(r, uint64_t(r.scratch->size()) + 1);
	v.set_string(r.scratch->begin(), r.scratch->size());
}

void sjson_parse_block_string(Reader &r, DynamicConfigValue &v)
{
	r.p += 3;
	const char *begin = r.p;
	// In a run of four or more quotes the last three close the block.
	for (;;) {
		if (r.end - r.p < 3)
			sjson_raise_error(r, "Reached end of data while parsing");
		if (r.p[0] == '"' && r.p[1] == '"' && r.p[2] == '"' && (r.p + 3 == r.end || r.p[3] != '"'))
			break;
		++r.p;
	}
	check_block(r, uint64_t(r.p - begin) + 1);
	v.set_string(begin, unsigned(r.p - begin));
	r.p += 3;
}

bool is_digit(const Reader &r) { return !at_end(r) && *r.p >= '0' && *r.p <= '9'; }

constexpr std::array<double, 24> fraction_scales()
{
	std::array<double, 24> scales{};
	double scale = 0.1;
	for (double &s : scales) {
		s = scale;
		scale *= 0.1;
	}
	return scales;
}

constexpr std::array<double, 24> FRACTION_SCALES = fraction_scales();

// FRACTION_TERMS[k][d] = d * FRACTION_SCALES[k]: the same rounded products, folded at compile
// time, so that a fraction digit costs one addition.
constexpr std::array<std::array<double, 10>, 24> fraction_terms()
{
	std::array<std::array<double, 10>, 24> terms{};
	for (size_t k = 0; k < terms.size(); ++k)
		for (int d = 0; d < 10; ++d)
			terms[k][size_t(d)] = d * FRACTION_SCALES[k];
	return terms;
}

constexpr std::array<std::array<double, 10>, 24> FRACTION_TERMS = fraction_terms();

void sjson_parse_number(Reader &r, DynamicConfigValue &v)
{
	if (at_end(r))
		sjson_raise_error(r, "Reached end of string while parsing");
	bool negative = false;
	if (*r.p == '-') {
		negative = true;
		++r.p;
		if (at_end(r))
			sjson_raise_error(r, "Reached end of string while parsing");
	}

	double integer = 0;
	if (*r.p == '0') {
		++r.p; // "0" ends the integer part: "007" is 0 followed by "07".
	} else {
		if (*r.p < '1' || *r.p > '9')
			sjson_raise_error(r, "Expected number between 1 and 9");
		// Below 2^53 every step of integer * 10 + digit is exact, so the first 15 digits may be
		// gathered in an integer and converted once.
		const char *digits_end = r.p + float_fractions::digit_run(r.p, r.end);
		const char *exact_end = digits_end - r.p > 15 ? r.p + 15 : digits_end;
		uint64_t exact = 0;
		for (; r.p < exact_end; ++r.p)
			exact = exact * 10 + unsigned(*r.p - '0');
		integer = double(exact);
		for (; r.p < digits_end; ++r.p)
			integer = integer * 10 + (*r.p - '0');
	}
	if (negative)
		integer = -integer;

	double fraction = 0;
	if (!at_end(r) && *r.p == '.') {
		++r.p;
		const char *digits_end = r.p + float_fractions::digit_run(r.p, r.end);
		if (digits_end == r.p)
			sjson_raise_error(r, "Expected number between 1 and 9");
		// Digit k weighs 0.1 multiplied by itself k times in double precision; the first terms come
		// from the table, so that no digit's term waits for the previous digit's.
		const char *table_end =
			digits_end - r.p > ptrdiff_t(FRACTION_TERMS.size()) ? r.p + FRACTION_TERMS.size() : digits_end;
		for (const std::array<double, 10> *row = FRACTION_TERMS.data(); r.p < table_end; ++r.p, ++row)
			fraction += (*row)[unsigned(*r.p - '0')];
		double scale = FRACTION_SCALES.back() * 0.1;
		for (; r.p < digits_end; ++r.p) {
			fraction += (*r.p - '0') * scale;
			scale *= 0.1;
		}
		if (negative)
			fraction = -fraction;
	}

	int exponent = 0;
	if (!at_end(r) && (*r.p == 'e' || *r.p == 'E')) {
		++r.p;
		bool negative_exponent = false;
		if (!at_end(r) && (*r.p == '-' || *r.p == '+'))
			negative_exponent = *r.p++ == '-';
		if (!is_digit(r))
			sjson_raise_error(r, "Expected number between 1 and 9");
		while (is_digit(r)) {
			int d = *r.p++ - '0';
			if (exponent < 100000) // past this pow() gives 0 or the check below fails anyway
				exponent = exponent * 10 + d;
		}
		if (negative_exponent)
			exponent = -exponent;
		else if (exponent > 308)
			sjson_raise_error(r, "Exponent too large, double overflow");
	}

	double value = integer + fraction;
	if (exponent != 0)
		value *= pow(10.0, double(exponent));
	v.set_number(value);
}

void sjson_parse_literal(Reader &r, const char *word)
{
	for (const char *c = word; *c; ++c)
		sjson_expect(r, *c);
}

void sjson_parse_value(Reader &r, DynamicConfigValue &v)
{
	check_budget(r);
	sjson_skip_whitespace(r);
	if (at_end(r))
		sjson_raise_error(r, "Unexpected character");
	const char *begin = r.p;
	char c = *r.p;
	if (c == '{') {
		sjson_parse_object(r, v);
	} else if (c == '[') {
		sjson_parse_array(r, v);
	} else if (c == '"') {
		if (r.end - r.p >= 3 && r.p[1] == '"' && r.p[2] == '"')
			sjson_parse_block_string(r, v);
		else
			sjson_parse_string_value(r, v);
	} else if (c == '-' || (c >= '0' && c <= '9')) {
		sjson_parse_number(r, v);
	} else if (c == 't') {
		v.set_true();
		sjson_parse_literal(r, "true");
	} else if (c == 'f') {
		v.set_false();
		sjson_parse_literal(r, "false");
	} else if (c == 'n') {
		v.set_nil();
		sjson_parse_literal(r, "null");
	} else {
		sjson_raise_error(r, "Unexpected character");
	}
	if (r.failed)
		return;
	store_position(r, v, begin);
}

void sjson_parse_root(Reader &r, DynamicConfigValue &out)
{
	sjson_skip_whitespace(r);
	const char *begin = r.p;
	if (at_end(r)) {
		if (r.callback) {
			out.set_empty_object(0);
			store_position(r, out, begin);
		}
		return;
	}
	if (*r.p == '{') {
		sjson_parse_object(r, out);
	} else if (*r.p == '[') {
		sjson_parse_array(r, out);
	} else {
		out.set_empty_object(0);
		while (!at_end(r) && !r.failed)
			sjson_parse_member(r, out);
	}
	if (r.failed)
		return;
	store_position(r, out, begin);
}

const char *sjson_report_error(const Reader &r)
{
	unsigned line = 1;
	const char *line_start = r.start;
	for (const char *q = r.start; q < r.error_position; ++q) {
		if (*q == '\n') {
			++line;
			line_start = q + 1;
		}
	}
	const char *line_end = r.error_position;
	while (line_end < r.end && *line_end != 0 && *line_end != '\n')
		++line_end;
	int length = int(line_end - line_start);
	if (length > 80)
		length = 80;
	return error::format("Parse error `%s` at line %i:\n\n%.*s", r.message, int(line), length, line_start);
}

} // namespace

namespace {

const char *parse(const Buffer &text, DynamicConfigValue &out, SjsonPositionCallback callback, void *user,
	BudgetAllocator *budget)
{
	if (text.len == 0)
		return nullptr;
	Allocator *allocator = out.allocator();
	GV_ASSERT(allocator);
	Array<char> scratch(*allocator);
	Reader r;
	r.start = (const char *)text.data;
	r.p = r.start;
	r.end = r.start + text.len;
	r.callback = callback;
	r.user = user;
	r.depth = 0;
	r.failed = false;
	r.budget = budget;
	r.scratch = &scratch;
	r.error_position = nullptr;
	r.message[0] = 0;
	if (r.end - r.p >= 3 && (unsigned char)r.p[0] == 0xEF && (unsigned char)r.p[1] == 0xBB &&
		(unsigned char)r.p[2] == 0xBF)
		r.p += 3;
	try {
		sjson_parse_root(r, out);
		if (!r.failed)
			check_budget(r);
	} catch (const SjsonFailure &) {
		r.failed = true;
	}
	return r.failed ? sjson_report_error(r) : nullptr;
}

} // namespace

const char *parse_simplified_json(
	const Buffer &text, DynamicConfigValue &out, SjsonPositionCallback callback, void *user)
{
	return parse(text, out, callback, user, nullptr);
}

const char *parse_simplified_json(const Buffer &text, DynamicConfigValue &out, BudgetAllocator &budget)
{
	GV_ASSERT(out.allocator() == &budget);
	return parse(text, out, nullptr, nullptr, &budget);
}

const char *parse_simplified_json(const Buffer &text, DynamicConfigValue &out)
{
	return parse_simplified_json(text, out, nullptr, nullptr);
}

unsigned sjson_source_offset(const char *text, const char *begin, const char *, void *)
{
	return unsigned(begin - text);
}

SourceInfo parse_simplified_json(const char *name, Buffer text, DynamicConfigValue &out)
{
	SourceInfo s;
	s.name = name;
	s.text = text;
	s.error = parse_simplified_json(text, out, sjson_source_offset, nullptr);
	return s;
}

SjsonLine sjson_line_of(const DynamicConfigValue &v, Buffer text)
{
	SjsonLine result = {1, 1};
	const unsigned offset = v.source_info();
	if (offset >= text.len) {
		logging::error("SimplifiedJsonParser", "Couldn't determine JSON line number, wrong SourceInfo used?");
		return result;
	}
	const char *p = (const char *)text.data;
	for (unsigned i = 0; i < offset; ++i) {
		char c = p[i];
		if (c == '\n') {
			++result.line;
			result.column = 1;
		} else if (c == '\t') {
			result.column += 4;
		} else if (c != '\r') {
			++result.column;
		}
	}
	return result;
}

namespace {

const char *value_error_message(SourceInfo &s, const DynamicConfigValue &v, const char *format, va_list args)
{
	char message[MESSAGE_SIZE];
	vsnprintf(message, MESSAGE_SIZE, format, args);
	SjsonLine at = sjson_line_of(v, s.text);
	return error::format(
		"Failure while parsing `%s`: \n%s(%d:%d): %s", s.name, s.name, int(at.line), int(at.column), message);
}

} // namespace

const char *sjson_parse_error(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...)
{
	if (s.error)
		return s.error;
	va_list args;
	va_start(args, format);
	const char *result = value_error_message(s, v, format, args);
	va_end(args);
	return result;
}

const char *sjson_value_error(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...)
{
	if (s.error)
		return s.error;
	va_list args;
	va_start(args, format);
	s.error = value_error_message(s, v, format, args);
	va_end(args);
	return s.error;
}

const char *sjson_value_error_message(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const char *result = value_error_message(s, v, format, args);
	va_end(args);
	return result;
}

} // namespace gorvane
