/*
 * Checks the simplified JSON reader through its four entries: one that logs a failure and returns
 * false, one that reports it as an assertion, one that records a handle for each value, and one
 * that must stay within what its allocator grants. Texts are parsed into DynamicConfigValue trees,
 * which are mostly compared as the compact JSON that JsonWriter prints; numbers are compared by
 * their bits. Failed parses matter as much as good ones, because the tree read up to the failure
 * stays in the output. The logging entry writes to stdout, so tests that expect a failure capture
 * it around the call.
 */
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include "test_support/number_texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class Parser2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	std::string sjson(const DynamicConfigValue &root)
	{
		StringStream out(a);
		generate_simplified_json(root, out, false);
		return std::string(out.begin(), out.size());
	}
	std::string json(const DynamicConfigValue &value)
	{
		StringStream out(a);
		JsonWriter::write(value, out, true);
		return std::string(out.begin(), out.size());
	}
	// The compact JSON of the parsed text, or "error: " and the logged warning.
	std::string parsed(const std::string &text)
	{
		DynamicConfigValue v(a);
		testing::internal::CaptureStdout();
		const bool ok = try_parse_simplified_json(text.data(), uint32_t(text.size()), v);
		// Ends the capture on success as well as on failure, since only one capture of stdout may
		// be open at a time.
		const std::string logged = testing::internal::GetCapturedStdout();
		return ok ? json(v) : "error: " + logged;
	}
	// The fixture outlives the test body, so this allocator outlives the values and streams made
	// on it there.
	CountingAllocator a;
};

} // namespace

namespace {

// The number rule digit by digit, as plainly as it reads: the reader must give the same bits.
struct PlainNumber
{
	bool integer;
	int32_t i;
	float f;
};

// Expects a well-formed number, as the first character and the one after e are read without a
// check. For "-2.5e1" the integer part becomes -2, the fraction -0.5 and the scale 10, which gives
// the float -25.
PlainNumber plain_number(const std::string &t)
{
	size_t p = 0;
	auto digit = [&] { return p < t.size() && t[p] >= '0' && t[p] <= '9'; };
	const bool negative = t[p] == '-';
	if (negative)
		++p;
	// Unsigned, so that too many digits wrap instead of overflowing: 2147483648 comes out as the
	// int32_t -2147483648.
	uint32_t integer = 0;
	// A leading zero is the whole integer part, so any digits after it do not belong to this
	// number.
	if (t[p] == '0')
		++p;
	else
		while (digit())
			integer = integer * 10 + uint32_t(t[p++] - '0');
	float fraction = 0.0f;
	if (p < t.size() && t[p] == '.') {
		++p;
		// Digit by digit in float, each quotient rounded before it is added. Summing in double or
		// dividing once at the end could change the last bit, and the tests compare bits.
		float divisor = 10.0f;
		while (digit()) {
			fraction += float(t[p++] - '0') / divisor;
			divisor *= 10.0f;
		}
		// The fraction carries the sign itself, because in "-0.5" the integer part is 0 and
		// cannot.
		if (negative)
			fraction = -fraction;
	}
	if (negative)
		integer = 0u - integer;
	uint32_t exponent = 0;
	if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
		++p;
		const bool negative_exponent = t[p] == '-';
		if (t[p] == '-' || t[p] == '+')
			++p;
		while (digit())
			exponent = exponent * 10 + uint32_t(t[p++] - '0');
		if (negative_exponent)
			exponent = 0u - exponent;
	}
	// The value decides the kind, not the spelling: "1.0" and "1e0" are integers, "1e2" is the
	// float 100. Minus zero equals zero here, so "-0.0" is the integer 0.
	if (fraction == 0.0f && int32_t(exponent) == 0)
		return {true, int32_t(integer), 0.0f};
	// The power is taken in double and narrowed before the multiplication; the order of these
	// roundings is part of the result.
	const float scale = float(std::pow(10.0, double(int32_t(exponent))));
	return {false, 0, scale * (float(int32_t(integer)) + fraction)};
}

} // namespace

TEST_F(Parser2013, numbers_match_the_plain_rule_bit_for_bit)
{
	const std::vector<std::string> texts = test_support::random_number_texts(20000, 2013);
	std::string document = "v = [";
	for (const std::string &t : texts)
		document += " " + t;
	document += " ]";
	DynamicConfigValue v(a);
	ASSERT_TRUE(try_parse_simplified_json(document.data(), uint32_t(document.size()), v));
	const DynamicConfigValue &numbers = v["v"];
	// Results are paired with texts by index, so a number split in two or lost would shift all
	// that follow.
	ASSERT_EQ(numbers.size(), texts.size());
	for (uint32_t i = 0; i < texts.size(); ++i) {
		const PlainNumber expected = plain_number(texts[i]);
		const DynamicConfigValue &n = numbers[i];
		ASSERT_EQ(n.is_integer(), expected.integer) << texts[i];
		if (expected.integer) {
			EXPECT_EQ(n.to_integer(), expected.i) << texts[i];
		} else {
			// Comparing bits tells 0.0 from -0.0, which compare equal as floats, and allows no
			// tolerance.
			uint32_t got, want;
			const float f = n.to_float();
			std::memcpy(&got, &f, 4);
			std::memcpy(&want, &expected.f, 4);
			EXPECT_EQ(got, want) << texts[i];
		}
	}
}

TEST_F(Parser2013, long_fractions_match_the_plain_rule_where_later_digits_stop_counting)
{
	// Fractions whose sum may or may not be settled after nine digits: leading zeros keep it small,
	// digits near a rounding tie keep later digits counting.
	const char *const texts[] = {"0.123456789123456789", "0.000000000123456789", "0.0000000001",
		"0.500000000999999999", "0.999999999999999999999", "0.100000000500000001", "-0.75000000049999999",
		"1.00000001490116119384765625", "0.00000001490116119384765625", "0.333333333333333333333333333333",
		"0.000000099999999999", "7.123456789e2", "0.1234567890", "0.123456789", "0.12345678"};
	std::string document = "v = [";
	for (const char *t : texts)
		document += std::string(" ") + t;
	document += " ]";
	DynamicConfigValue v(a);
	ASSERT_TRUE(try_parse_simplified_json(document.data(), uint32_t(document.size()), v));
	const DynamicConfigValue &numbers = v["v"];
	ASSERT_EQ(numbers.size(), std::size(texts));
	for (uint32_t i = 0; i < numbers.size(); ++i) {
		const PlainNumber expected = plain_number(texts[i]);
		// Each text has a fraction other than zero, so the plain rule must choose a float for it.
		ASSERT_FALSE(expected.integer) << texts[i];
		const float f = numbers[i].to_float();
		uint32_t got, want;
		std::memcpy(&got, &f, 4);
		std::memcpy(&want, &expected.f, 4);
		EXPECT_EQ(got, want) << texts[i];
	}
}

TEST_F(Parser2013, texts_and_keys_read_in_place_or_through_escapes_agree)
{
	using namespace std::string_literals;
	// A null json means that the parse must fail. The s suffix keeps the zeros inside a literal;
	// without it the std::string would end at the first one.
	const struct
	{
		std::string text;
		const char *json;
	} cases[] = {
		{"a = \"plain\"", "{ \"a\" : \"plain\"}"},
		{"\"quoted key\" = \"\"", "{ \"quoted key\" : \"\"}"},
		{"\"k\\u0041\" = \"x\\ty\"", "{ \"kA\" : \"x\ty\"}"},
		// A zero ends a text or key wherever it is read from.
		{"a = \"b\0c\""s, "{ \"a\" : \"b\"}"},
		{"\"k\0z\" = 1"s, "{ \"k\" : 1}"},
		{"k\0z = 2"s, "{ \"k\" : 2}"},
		// An escaped zero adds nothing.
		{"a = \"x\\u0000y\"", "{ \"a\" : \"xy\"}"},
		// Repeated keys, taken in place or rewritten, meet in one member.
		{"\"b\" = 1 \"\\u0062\" = 2 b = 3 a = 0", "{ \"a\" : 0, \"b\" : 3}"},
		{"a = \"before \\\"quote\\\" after\"", "{ \"a\" : \"before \\\"quote\\\" after\"}"},
		{"a = \"unterminated", nullptr},
		{"\"unterminated = 1", nullptr},
	};
	for (const auto &c : cases) {
		const std::string result = parsed(c.text);
		// For a failure only the "error: " at the start is asked for here; the exact messages are
		// checked in errors_name_their_message_line_and_text.
		if (c.json)
			EXPECT_EQ(result, c.json) << c.text;
		else
			EXPECT_EQ(result.rfind("error: ", 0), 0u) << c.text << " -> " << result;
	}
}

TEST_F(Parser2013, sjson_and_its_json_twin_give_one_tree)
{
	const std::string expected = "{ \"a\" : 1, \"b\" : \"x\", \"c\" : [ 1, 2, 3]}";
	// Commas count as blanks, so they may be mixed with plain spacing in one list.
	EXPECT_EQ(parsed("a = 1\nb = \"x\"\nc = [1, 2 3]"), expected);
	EXPECT_EQ(parsed("{\"a\": 1, \"b\": \"x\", \"c\": [1, 2, 3]}"), expected);
	// The byte order mark, the repeated and trailing commas and both kinds of comment add nothing.
	// Had the block comment been read, c would be 4 instead of the list.
	EXPECT_EQ(parsed("\xEF\xBB\xBF a=1 b:\"x\" c=[1,,2,3,] // note\n/* c = 4 */"), expected);
}

TEST_F(Parser2013, accepted_texts)
{
	const struct
	{
		const char *text;
		const char *json;
	} cases[] = {
		{"a = 1.0 b = 1e0 c = 0 d = -0", "{ \"a\" : 1, \"b\" : 1, \"c\" : 0, \"d\" : 0}"},
		{"a = 1.5 b = 1e2 c = -0.5 d = 2.5E-1",
			"{ \"a\" : 1.500000, \"b\" : 100.000000, \"c\" : -0.500000, "
			"\"d\" : 0.250000}"},
		{"a = 01 = 2", "{ \"1\" : 2, \"a\" : 0}"},
		{"a = 2147483648 b = -2147483648", "{ \"a\" : -2147483648, \"b\" : -2147483648}"},
		{"s = \"\\u00e9\\u0000\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "{ \"s\" : \"\xC3\xA9\\\"\\\\/\b\f\\n\\r\t\"}"},
		{"s = \"\"\"long \"quoted\" \\n\"\"\"", "{ \"s\" : \"long \\\"quoted\\\" \\\\n\"}"},
		{"a = 1 a = 2", "{ \"a\" : 2}"},
		{"a = 1 a = {b = true} a = [false null]", "{ \"a\" : [ false, null]}"},
		{"\"quoted key\" = {}", "{ \"quoted key\" : {}}"},
		{"k\r{\"=1", "{ \"k\\r{\\\"\" : 1}"},
		{"{a = 1} b = 2", "{ \"a\" : 1}"},
		{"a /*/ = 1", "{ \"a\" : 1}"},
		{"a = [[] {} [1 [2]]]", "{ \"a\" : [ [], {}, [ 1, [ 2]]]}"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parsed(c.text), c.json) << c.text;
}

TEST_F(Parser2013, errors_name_their_message_line_and_text)
{
	// The line text is the whole line that failed and nothing of its neighbours, as the c = ? case
	// shows. Literals are matched one character at a time, so "tru" runs out of text while "nul1"
	// meets a wrong fourth character. An open plain string and an open triple-quoted one end in
	// different messages.
	const struct
	{
		const char *text;
		const char *message;
		int line;
		const char *line_text;
	} cases[] = {
		{"a = +1", "Unexpected character", 1, "a = +1"},
		{"a = .5", "Unexpected character", 1, "a = .5"},
		{"a = 1\nb = 2\nc = ?\nd = 4", "Unexpected character", 3, "c = ?"},
		{"a = \"open", "Reached end of string while parsing", 1, "a = \"open"},
		{"a = \"\\q\"", "Unknown escape character", 1, "a = \"\\q\""},
		{"a = \"\\u12", "Reached end of string while parsing", 1, "a = \"\\u12"},
		{"a = \"\\uxyzw\"", "Unknown escape character", 1, "a = \"\\uxyzw\""},
		{"a = \"\"\"open", "Reached end of data while parsing", 1, "a = \"\"\"open"},
		{"a = 1.", "Expected number between 1 and 9", 1, "a = 1."},
		{"a = 1e", "Expected number between 1 and 9", 1, "a = 1e"},
		{"a = -", "Reached end of string while parsing", 1, "a = -"},
		{"a = -x", "Expected number between 1 and 9", 1, "a = -x"},
		{"a = 1 / b = 2", "Bad comment", 1, "a = 1 / b = 2"},
		{"a = 1 b", "Reached end of string while parsing", 1, "a = 1 b"},
		{"a = tru", "Reached end while looking for character e", 1, "a = tru"},
		{"a = nul1", "Character 1 did not match expectation l", 1, "a = nul1"},
		{"a = [1 2", "Unexpected character", 1, "a = [1 2"},
		{"a { b = 1 }", "Character { did not match expectation =", 1, "a { b = 1 }"},
	};
	for (const auto &c : cases) {
		const std::string expected = "[Json Parser] Parse error '" + std::string(c.message) + "' at line " +
			std::to_string(c.line) + ":\n\n" + c.line_text + "\n";
		EXPECT_EQ(parsed(c.text), "error: " + expected) << c.text;
	}
}

TEST_F(Parser2013, an_error_line_shows_its_first_80_bytes_and_the_output_keeps_what_was_read)
{
	// This line is 106 bytes long, so the last 26 must be missing from the log.
	const std::string long_line = "c = " + std::string(100, 'x') + " ?";
	const std::string text = "a = 1\nb = 2\n" + long_line;
	DynamicConfigValue v(a);
	testing::internal::CaptureStdout();
	EXPECT_FALSE(try_parse_simplified_json(text.data(), uint32_t(text.size()), v));
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"[Json Parser] Parse error 'Unexpected character' at line 3:\n\n" + long_line.substr(0, 80) + "\n");
	EXPECT_EQ(v["a"].to_integer(), 1);
	EXPECT_EQ(v["b"].to_integer(), 2);
}

TEST_F(Parser2013, empty_texts_leave_the_output_alone)
{
	DynamicConfigValue v(a);
	EXPECT_TRUE(try_parse_simplified_json("", 0, v));
	const std::string blank = " \n// only\n/* comments */ ,";
	EXPECT_TRUE(try_parse_simplified_json(blank.data(), uint32_t(blank.size()), v));
	// The value stays nil and does not become an empty object, unlike with the recording form,
	// which makes an object of a blank text.
	EXPECT_TRUE(v.is_nil());
}

TEST_F(Parser2013, nesting_is_bounded)
{
	// Nothing closes these brackets, so the depth must be refused before the reader comes to the
	// end of the text and complains about that instead.
	const std::string deep = "a = " + std::string(MAX_SJSON_NESTING + 5, '[');
	EXPECT_EQ(parsed(deep),
		"error: [Json Parser] Parse error 'Nesting too deep' at line 1:\n\n" + deep.substr(0, 80) + "\n");
	// One array less than the limit still fits. Only the start of the output is compared, as it is
	// enough to show success.
	const std::string fits =
		"a = " + std::string(MAX_SJSON_NESTING - 1, '[') + std::string(MAX_SJSON_NESTING - 1, ']');
	EXPECT_EQ(parsed(fits).substr(0, 10), "{ \"a\" : [ ");
}

// A failure deep in the nesting ends the parse as one at the top does: the same report, the tree
// read up to it kept, nothing after it read.
TEST_F(Parser2013, a_failure_inside_nesting_reports_and_keeps_what_a_failure_at_the_top_does)
{
	// n arrays, one in another, the innermost holding the null its failed element left.
	const auto nested = [](size_t n) {
		std::string s;
		for (size_t i = 0; i < n; ++i)
			s += "[ ";
		// With n = 2 this is "[ [ null]]", spaced as JsonWriter prints it: a blank after an
		// opening bracket and none before a closing one.
		return s + "null" + std::string(n, ']');
	};
	const std::string deep = "a = " + std::string(900, '[');
	const std::string too_deep = "a = 1 b = " + std::string(MAX_SJSON_NESTING + 5, '[');
	struct Case
	{
		std::string text;
		// The end of the line the log must show; left empty where the case does not check it, as
		// the search then finds just a newline.
		std::string line;
		std::string message;
		// The JSON of the output after the failed parse.
		std::string kept;
	};
	// What stays depends on how far the reader came. At ? an element was already begun, so a null
	// remains after the 4. The key e has no equals sign and makes no member, and the bad comment
	// comes before a third element is begun, so c keeps just 1 and 2. The closing brackets after
	// the text that nests too deep must change nothing.
	const Case cases[] = {
		{deep + "?", deep.substr(0, 80), "Unexpected character", "{ \"a\" : " + nested(900) + "}"},
		{"a = [1 [2 {b = 3 c = [4 ?]}]] d = 5", "", "Unexpected character",
			"{ \"a\" : [ 1, [ 2, { \"b\" : 3, \"c\" : [ 4, null]}]]}"},
		{"a = {b = [1 2] c = {d = 3 e 4}}", "",
			"Character 4 did not match expectation =", "{ \"a\" : { \"b\" : [ 1, 2], \"c\" : { \"d\" : 3}}}"},
		{"a = 1\nb = {c = [1, 2\n /x]}\nd = 4", " /x]}", "Bad comment",
			"{ \"a\" : 1, \"b\" : { \"c\" : [ 1, 2]}}"},
		{too_deep + std::string(MAX_SJSON_NESTING + 5, ']'), too_deep.substr(0, 80), "Nesting too deep",
			"{ \"a\" : 1, \"b\" : " + nested(MAX_SJSON_NESTING - 1) + "}"},
	};
	for (const Case &c : cases) {
		DynamicConfigValue v(a);
		testing::internal::CaptureStdout();
		EXPECT_FALSE(try_parse_simplified_json(c.text.data(), uint32_t(c.text.size()), v));
		const std::string logged = testing::internal::GetCapturedStdout();
		EXPECT_NE(logged.find("Parse error '" + c.message + "'"), std::string::npos) << logged;
		EXPECT_NE(logged.find(c.line + "\n"), std::string::npos) << logged;
		EXPECT_EQ(json(v), c.kept) << c.text.substr(0, 40);
	}
}

TEST_F(Parser2013, parses_on_two_threads_keep_their_own_state)
{
	// One thread reads good texts, the other texts that fail on their third line: an error, a line
	// count or a nesting depth shared between parses would show on the other thread.
	const std::string good = "a = 1\nb = [1 2 {c = \"x\"}]\nd = {e = [[true] null]}\nf = 2.5";
	const std::string good_json =
		"{ \"a\" : 1, \"b\" : [ 1, 2, { \"c\" : \"x\"}], \"d\" : { \"e\" : [ [ true], null]}, "
		"\"f\" : 2.500000}";
	const std::string bad = "a = [[[\n1 2\n?";
	const std::string bad_log = "[Json Parser] Parse error 'Unexpected character' at line 3:\n\n?\n";
	const int rounds = 2000;
	std::atomic<int> good_wrong{0}, bad_wrong{0};
	// Opened before the threads start and read after both have ended, because the capture covers
	// the whole process.
	testing::internal::CaptureStdout();
	std::thread good_thread([&] {
		// With an allocator of its own in each thread, its counters are not shared between the
		// two.
		CountingAllocator own;
		for (int i = 0; i < rounds; ++i) {
			DynamicConfigValue v(own);
			// The stream is new in each round; the comma expression below runs the writer first
			// and takes the text from the stream afterwards.
			StringStream out(own);
			if (!try_parse_simplified_json(good.data(), uint32_t(good.size()), v))
				++good_wrong;
			else if ((JsonWriter::write(v, out, true), std::string(out.begin(), out.size())) != good_json)
				++good_wrong;
		}
	});
	std::thread bad_thread([&] {
		CountingAllocator own;
		for (int i = 0; i < rounds; ++i) {
			DynamicConfigValue v(own);
			if (try_parse_simplified_json(bad.data(), uint32_t(bad.size()), v))
				++bad_wrong;
		}
	});
	good_thread.join();
	bad_thread.join();
	const std::string logged = testing::internal::GetCapturedStdout();
	EXPECT_EQ(good_wrong.load(), 0);
	EXPECT_EQ(bad_wrong.load(), 0);
	// Only the failing thread logs, one report a round, so the log must be that report repeated
	// and nothing else. A wrong line number from the other parse would break the equality.
	std::string expected_log;
	for (int i = 0; i < rounds; ++i)
		expected_log += bad_log;
	// Compared inside EXPECT_TRUE so that a failure prints the first 400 characters and not
	// thousands of lines.
	EXPECT_TRUE(logged == expected_log) << logged.substr(0, 400);
}

TEST_F(Parser2013, the_fatal_entry_reports_through_the_assertion_handler)
{
	DynamicConfigValue v(a);
	const std::string report =
		foundation_2013_test::assertion_text([&] { parse_simplified_json("a = ?", 5, v); });
	// The same message and line as in the log, but without the "[Json Parser]" prefix and the
	// newline at the end.
	EXPECT_EQ(report, "Parse error 'Unexpected character' at line 1:\n\na = ?");
	const std::string expect_report =
		foundation_2013_test::assertion_text([&] { parse_simplified_json("a = trux", 8, v); });
	// A mismatch inside a literal fires an assertion of its own: t, r and u match, and x stands
	// where e is expected.
	EXPECT_EQ(expect_report, "Assertion failed: *start == c\n\nCharacter x did not match expectation e at x");
	// A value made without an allocator cannot take the member a, so the parse stops at the
	// allocator assertion.
	DynamicConfigValue no_allocator;
	EXPECT_EQ(foundation_2013_test::assertion_text([&] { parse_simplified_json("a = 1", 5, no_allocator); }),
		"Assertion failed: _allocator\n\n");
}

namespace {

// Called by the parser with the span of a value. It appends the span to the vector behind
// user_data and returns the new count, which becomes the handle of that value, so handles start at
// 1.
uint32_t count_values(const char *text, const char *begin, const char *end, void *user_data)
{
	auto &spans = *static_cast<std::vector<std::string> *>(user_data);
	spans.push_back(std::string(begin, end));
	EXPECT_LE(text, begin);
	return uint32_t(spans.size());
}

} // namespace

TEST_F(Parser2013, the_recording_form_stores_a_handle_for_every_value)
{
	std::vector<std::string> spans;
	DynamicConfigValue v(a);
	const std::string text = "a = 1 b = [true \"s\"]";
	parse_simplified_json_with_source(text.data(), uint32_t(text.size()), v, count_values, &spans);
	// A value is reported once it is complete, so elements come before their array and the root
	// comes last: true gets 2, "s" gets 3, the array 4 and the root 5, whose span is the whole
	// text.
	EXPECT_EQ(spans, (std::vector<std::string>{"1", "true", "\"s\"", "[true \"s\"]", text}));
	EXPECT_EQ(v["a"].source_handle(), 1u);
	EXPECT_EQ(v["b"][1u].source_handle(), 3u);
	EXPECT_EQ(v.source_handle(), 5u);
	DynamicConfigValue empty(a);
	spans.clear();
	// Even a blank text reports one value, the root, which here becomes an empty object.
	parse_simplified_json_with_source(" ", 1, empty, count_values, &spans);
	EXPECT_TRUE(empty.is_object());
	EXPECT_EQ(spans.size(), 1u);
}

namespace {

// Fills v with a random value and calls itself for elements and members. The allocator is passed
// along because v may have lost its own.
void random_tree(DynamicConfigValue &v, std::mt19937 &rng, int depth, Allocator &a)
{
	// A repeated key may hold a scalar, which has no allocator left.
	v.set_nil(a);
	// Deeper than 3, only kinds 0 to 4 are drawn. These hold no further values, so the recursion
	// ends there.
	const int kind = int(rng() % (depth > 3 ? 5 : 7));
	switch (kind) {
	case 0: v.set_nil(); break;
	case 1: v.set_bool(rng() & 1); break;
	case 2: v.set_integer(int32_t(rng())); break;
	case 3: {
		std::string s;
		// The eight characters are those that need escaping or care. A lone 0xC3 is not complete
		// UTF-8, so the round trip may not depend on well-formed text.
		for (uint32_t i = rng() % 8; i; --i)
			s.push_back(char(" a\"\\\n\t\x7f\xc3"[rng() % 8]));
		v.set_string(s.c_str());
		break;
	}
	// Eighths from -125 to 124.875. None needs more than six digits, so printing does not round
	// them.
	case 4: v.set_float(float(int32_t(rng() % 2000) - 1000) / 8.0f); break;
	case 5:
		v.set_empty_array();
		for (uint32_t i = rng() % 4; i; --i)
			random_tree(v.push(), rng, depth + 1, a);
		break;
	default:
		v.set_empty_object();
		// With six keys and up to three draws, the same member can be filled twice, the second
		// time over whatever the first left.
		for (uint32_t i = rng() % 4; i; --i) {
			const char *keys[] = {"k", "key_2", "with blank", "q\"uote", "", "\xc3\xa9"};
			random_tree(v[keys[rng() % 6]], rng, depth + 1, a);
		}
	}
}

} // namespace

TEST_F(Parser2013, writer_parser_writer_is_a_fixed_point_on_random_trees)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 300; ++round) {
		DynamicConfigValue root(a);
		root.set_empty_object();
		for (uint32_t i = rng() % 6; i; --i)
			random_tree(root[("m" + std::to_string(rng() % 10)).c_str()], rng, 0, a);
		const std::string text = sjson(root);
		DynamicConfigValue back(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), back);
		// The texts are compared and not the trees, because a float without a fraction, such as
		// 2.0, is read back as an integer.
		ASSERT_EQ(sjson(back), text) << text;
	}
}

TEST_F(Parser2013, arrays_are_made_at_their_exact_size_and_keep_what_was_read_when_the_parse_stops)
{
	DynamicConfigValue v(a);
	// The last element is an array holding one number of a thousand digits, which must be read
	// without failing; its value is not checked.
	const std::string text = "a = [[1 2 3] [] [[4] 5] " + std::string(1000, '6').insert(0, "[") + "]]";
	ASSERT_TRUE(try_parse_simplified_json(text.data(), uint32_t(text.size()), v));
	EXPECT_EQ(json(v["a"][0u]), "[ 1, 2, 3]");
	EXPECT_EQ(v["a"][1u].size(), 0u);
	EXPECT_EQ(json(v["a"][2u]), "[ [ 4], 5]");
	// Each array took one block for its elements: nothing it outgrew.
	DynamicConfigValue w(a);
	const std::string thousand = [] {
		std::string t = "a = [";
		for (int i = 0; i < 1000; ++i)
			t += std::to_string(i) + ",";
		return t + "]";
	}();
	// Taken after the text is built, so the difference below is the cost of the parse; the lookups
	// of a in between find a present member and allocate nothing.
	const uint32_t before = a.allocations;
	ASSERT_TRUE(try_parse_simplified_json(thousand.data(), uint32_t(thousand.size()), w));
	EXPECT_EQ(w["a"].size(), 1000u);
	EXPECT_EQ(w["a"][999u].to_integer(), 999);
	// The last block asked for is the element buffer, already the right size for 1000 values,
	// although the text does not announce how many there are.
	EXPECT_EQ(a.last_size, 1000 * sizeof(DynamicConfigValue));
	// The member, its key, the array object and its one buffer: no buffer the array outgrew.
	EXPECT_LE(a.allocations - before, 6u);

	DynamicConfigValue u(a);
	testing::internal::CaptureStdout();
	const std::string stops = "a = [1 [2 3 {b = 4}] ?";
	EXPECT_FALSE(try_parse_simplified_json(stops.data(), uint32_t(stops.size()), u));
	// Only ends the capture; the message is not of interest here.
	testing::internal::GetCapturedStdout();
	// The element under way when the parse stopped stays too, as far as it was read.
	EXPECT_EQ(json(u), "{ \"a\" : [ 1, [ 2, 3, { \"b\" : 4}], null]}");
}

namespace {

// Refuses every request past a count of bytes, as a bounded arena does.
class RefusingAllocator : public Allocator
{
public:
	explicit RefusingAllocator(uint64_t limit) : Allocator(nullptr), _limit(limit) {}
	~RefusingAllocator() override
	{
		for (void *p : _blocks)
			std::free(p);
	}
	// Counts the sizes asked for and throws AllocationRefused when one would pass the limit. The
	// check comes before the sum, so a refused request is not counted and _taken stays at or below
	// the limit.
	void *allocate(uint32_t size, uint32_t) override
	{
		if (_taken + size > _limit)
			throw AllocationRefused();
		_taken += size;
		// aligned_alloc wants a size that is a multiple of the alignment, so 20 becomes 32. The
		// extra 16 bytes keep a request for 0 from asking for nothing. This padding is not
		// counted.
		_blocks.push_back(std::aligned_alloc(16, (size + 15) / 16 * 16 + 16));
		return _blocks.back();
	}
	// Everything goes at once, as from an arena.
	void deallocate(void *) override {}
	// Never goes down, since deallocate does nothing: a block that was given back still counts
	// against the limit.
	uint64_t _taken = 0;
	uint64_t _limit;
	// Holds each block handed out until the destructor frees them all, so pointers stay valid for
	// as long as the allocator lives.
	std::vector<void *> _blocks;
};

} // namespace

TEST_F(Parser2013, a_counted_parse_takes_everything_from_the_output_allocator_and_stops_where_it_refuses)
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	// Each object brings nested kinds and an escaped string, so the budget is spent on small
	// blocks all through the text.
	for (int i = 0; i < 2000; ++i)
		text += "{\"k\":[\"" + std::string(40, 'x') + "\\n\"]},";
	text += "]}";
	RefusingAllocator plenty(UINT64_MAX);
	// The value itself lies in the memory of plenty and is not deleted here; its block goes when
	// plenty does.
	DynamicConfigValue &whole = *new_object<DynamicConfigValue>(plenty, plenty);
	// What the value itself took, subtracted below so that needs is the cost of the parse alone.
	const uint64_t root = plenty._taken;
	char report[256];
	ASSERT_TRUE(try_parse_counted_json(text.data(), uint32_t(text.size()), whole, report, sizeof report));
	EXPECT_EQ(whole["v"].size(), 2000u);
	// The buffer was not initialised, so the parse itself must have written the empty text.
	EXPECT_STREQ(report, "");
	const uint64_t needs = plenty._taken - root;
	// From refusing the first block to falling short by a single byte at the end; the last limit
	// shows that the same parse takes the same number of bytes again.
	for (const uint64_t limit : {uint64_t(0), uint64_t(100), needs / 2, needs - 1}) {
		RefusingAllocator bounded(limit);
		// The value lies in plenty, so the whole limit of bounded is left for the parse.
		DynamicConfigValue &half = *new_object<DynamicConfigValue>(plenty, bounded);
		EXPECT_FALSE(try_parse_counted_json(text.data(), uint32_t(text.size()), half, report, sizeof report))
			<< limit;
		EXPECT_LE(bounded._taken, limit);
		EXPECT_EQ(
			std::string(report).find("Parse error 'Message needs more memory than it may take' at line 1"),
			0u)
			<< report;
	}
	// The scratch an escaped string is read into is counted too: the string alone would fit.
	const std::string escaped = "{\"s\":\"" + std::string(100000, 'x') + "\\n\"}";
	// The string holds about 100,000 bytes. A limit of 150,000 covers one copy of it but not the
	// scratch as well, while 1,000,000 covers both.
	RefusingAllocator string_only(150000);
	DynamicConfigValue &s = *new_object<DynamicConfigValue>(plenty, string_only);
	EXPECT_FALSE(try_parse_counted_json(escaped.data(), uint32_t(escaped.size()), s, report, sizeof report));
	RefusingAllocator both(1000000);
	DynamicConfigValue &t = *new_object<DynamicConfigValue>(plenty, both);
	EXPECT_TRUE(try_parse_counted_json(escaped.data(), uint32_t(escaped.size()), t, report, sizeof report));
	// A text that does not parse still says why, within its budget.
	RefusingAllocator bounded(needs);
	DynamicConfigValue &bad = *new_object<DynamicConfigValue>(plenty, bounded);
	EXPECT_FALSE(try_parse_counted_json("{\"a\" : tru}", 11, bad, report, sizeof report));
	EXPECT_NE(std::string(report).find("Parse error"), std::string::npos) << report;
	// The reason must be the wrong literal; a report about memory here would hide it.
	EXPECT_EQ(std::string(report).find("memory"), std::string::npos) << report;
}
