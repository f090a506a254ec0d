/*
 * Tests the simplified JSON parser from text to DynamicConfigValue tree. Accepted texts are
 * compared through the compact JSON the tree is written back to, refused ones through their exact
 * error report and the part of the tree that was kept. Numbers are checked against a second,
 * digit-by-digit reader in this file, and allocators that count blocks or record their peak bound
 * what a parse costs. Random trees go through writer and parser and back, and several threads
 * parse at once, each with an allocator of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config_fixture.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/config/sjson_writer.h"
#include "foundation/memory/trace_allocator.h"
#include "test_support/number_texts.h"

using gorvane::Array;
using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

class ParserTest : public ConfigTest
{
protected:
	// Passes the text as pointer and length, so zero bytes inside it reach the parser. The result
	// is null on success and the error report otherwise.
	const char *parse(const std::string &text, DynamicConfigValue &v)
	{
		return gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, v);
	}
	// The tree as compact JSON (keys sorted), to compare trees.
	std::string dump(const DynamicConfigValue &v)
	{
		Array<char> out(_allocator);
		gorvane::JsonWriter::write(v, out, true);
		return text(out);
	}
	// An error counts as a test failure, but the tree read so far is still dumped, so the
	// comparison also shows how far the parse got.
	std::string parsed(const std::string &text)
	{
		DynamicConfigValue v(_allocator);
		const char *error = parse(text, v);
		EXPECT_EQ(error, nullptr) << text << ": " << (error ? error : "");
		return dump(v);
	}
	// The report is copied into a string before v goes away. A text that parses gives "(no
	// error)", which makes an unexpected success readable in a comparison.
	std::string failure(const std::string &text)
	{
		DynamicConfigValue v(_allocator);
		const char *error = parse(text, v);
		return error ? error : "(no error)";
	}
};

TEST_F(ParserTest, AcceptedForms)
{
	// The first five spellings below, whether with braces, commas, line breaks, a byte order mark
	// or comments, must all give this tree.
	const std::string abc = "{ \"a\" : 1, \"b\" : \"x\", \"c\" : [ 1, 2, 3]}";
	const struct
	{
		const char *text;
		std::string tree;
		size_t length = 0;
	} cases[] = {
		{"a = 1 b = \"x\" c = [1 2 3]", abc},
		{"{\"a\": 1, \"b\": \"x\", \"c\": [1,2,3]}", abc},
		{"\na = 1\nb = \"x\"\nc = [ 1 2 3 ]\n", abc},
		{"\xEF\xBB\xBF"
		 "a = 1 b = \"x\" c = [1 2 3]",
			abc},
		{"// line\na = 1 /* block */ b = \"x\" c = [1,,2,3,]", abc},
		{"/*/ a = 1", "{ \"a\" : 1}"},
		{"a = 1 /* never closed", "{ \"a\" : 1}"},
		{"{a=1} trailing \0\0 bytes", "{ \"a\" : 1}", 23},
		{"[x = 1", "{ \"[x\" : 1}"},
		{" = 2", "{ \"\" : 2}"},
		{"k\r,\"} = 3", "{ \"k\\r,\\\"}\" : 3}"},
		{"t = true f = false n = null", "{ \"f\" : false, \"n\" : null, \"t\" : true}"},
		{"t = trueish = 1", "{ \"ish\" : 1, \"t\" : true}"},
		{"s = \"\\u0041\\u00e9\\u20AC\"", "{ \"s\" : \"A\xc3\xa9\xe2\x82\xac\"}"},
		{"s = \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "{ \"s\" : \"\\\"\\\\/\\u0008\\u000c\\n\\r\\t\"}"},
		{"s = \"a\\u0000b\"", "{ \"s\" : \"ab\"}"},
		{"s = \"cut\0here\"", "{ \"s\" : \"cut\"}", 14},
		{"s = \"\"\"raw \\n \"q\" \"\"\"", "{ \"s\" : \"raw \\\\n \\\"q\\\" \"}"},
		{"s = \"\"\"x\"\"\"\"", "{ \"s\" : \"x\\\"\"}"},
		{"o = {} e = []", "{ \"e\" : [], \"o\" : {}}"},
	};
	for (const auto &c : cases) {
		// Texts with zero bytes inside are given with their full length.
		const size_t n = c.length ? c.length : std::strlen(c.text);
		EXPECT_EQ(parsed(std::string(c.text, n)), c.tree) << c.text;
	}
}

TEST_F(ParserTest, NumberRule)
{
	const struct
	{
		const char *text;
		// A number is an integer when its fraction and its exponent are both zero, however it is
		// spelled: "1.0" and "1e0" are integers, "2e1" is the float 20. Integers wrap modulo 2^32,
		// so 4294967297 becomes 1 and 2147483648 becomes -2147483648.
		DynamicConfigValue::Kind kind;
		double number;
	} cases[] = {
		{"1.0", DynamicConfigValue::INTEGER, 1},
		{"1e0", DynamicConfigValue::INTEGER, 1},
		{"-0.0", DynamicConfigValue::INTEGER, 0},
		{"1.5", DynamicConfigValue::FLOAT, 1.5},
		{"-0.5", DynamicConfigValue::FLOAT, -0.5},
		{"2e1", DynamicConfigValue::FLOAT, 20},
		{"25E-1", DynamicConfigValue::FLOAT, 2.5},
		{"-7", DynamicConfigValue::INTEGER, -7},
		{"4294967297", DynamicConfigValue::INTEGER, 1},
		{"2147483648", DynamicConfigValue::INTEGER, -2147483648.0},
		{"99999999999999999999", DynamicConfigValue::INTEGER, 1661992959},
		{"1e99999999999999", DynamicConfigValue::FLOAT, HUGE_VAL},
		{"1e-99999999999999", DynamicConfigValue::FLOAT, 0},
	};
	for (const auto &c : cases) {
		DynamicConfigValue v(_allocator);
		ASSERT_EQ(parse(std::string("v = ") + c.text, v), nullptr) << c.text;
		const DynamicConfigValue &n = v["v"];
		ASSERT_EQ(n.kind(), c.kind) << c.text;
		if (c.kind == DynamicConfigValue::INTEGER)
			EXPECT_EQ(n.to_integer(), int32_t(c.number)) << c.text;
		else
			EXPECT_FLOAT_EQ(n.to_float(), float(c.number)) << c.text;
	}
	// A leading zero is a complete integer part, so the digit after it starts another element.
	EXPECT_EQ(parsed("v = [01]"), "{ \"v\" : [ 0, 1]}");
}

// The number rule digit by digit, as plainly as it reads: the reader must give the same bits.
struct PlainNumber
{
	// Tells which of the other two fields counts; the unused one is zero.
	bool integer;
	int32_t i;
	float f;
};

// Expects a well-formed number, since it reports no errors. Reading t[p] at the end of the text is
// allowed, as std::string gives a zero character there.
PlainNumber plain_number(const std::string &t)
{
	size_t p = 0;
	auto digit = [&] { return p < t.size() && t[p] >= '0' && t[p] <= '9'; };
	const bool negative = t[p] == '-';
	if (negative)
		++p;
	// Unsigned, so that long runs of digits wrap instead of overflowing a signed type. The sign is
	// applied the same way, as 0 - part.
	uint32_t part = 0;
	if (t[p] == '0')
		++p;
	else
		while (digit())
			part = part * 10u + uint32_t(t[p++] - '0');
	const int32_t integer = int32_t(negative ? 0u - part : part);
	float fraction = 0.0f;
	if (p < t.size() && t[p] == '.') {
		++p;
		float scale = 1.0f;
		while (digit()) {
			// The order of these float operations decides the last bits. For ".25" the sum is 2 /
			// 10 and then 5 / 100 added to it. After 38 digits the scale overflows to infinity,
			// and later digits add 0.
			scale *= 10.0f;
			fraction += float(t[p++] - '0') / scale;
		}
		// The integer part has its sign already. The fraction needs its own, or "-0.5" would come
		// out as 0.5, since the integer part there is 0.
		if (negative)
			fraction = -fraction;
	}
	int32_t exponent = 0;
	if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
		++p;
		bool negative_exponent = false;
		if (t[p] == '-' || t[p] == '+')
			negative_exponent = t[p++] == '-';
		while (digit())
			exponent = exponent * 10 + (t[p++] - '0');
		if (negative_exponent)
			exponent = -exponent;
	}
	// "1.0" and "1e0" leave here as integers; "2e1" has a non-zero exponent and goes on to the
	// float formula.
	if (fraction == 0.0f && exponent == 0)
		return {true, integer, 0.0f};
	// For "25E-1" this is 10 to the power -1 times 25, which is 2.5. An integer part and a
	// fraction are added before scaling, so there is one rounding for each step.
	return {false, 0, std::pow(10.0f, float(exponent)) * (float(integer) + fraction)};
}

TEST_F(ParserTest, NumbersMatchThePlainRuleBitForBit)
{
	// The two constants are fixed, which keeps the list the same from run to run.
	const std::vector<std::string> texts = test_support::random_number_texts(20000, 2020);
	std::string document = "v = [";
	for (const std::string &t : texts)
		document += " " + t;
	document += " ]";
	DynamicConfigValue v(_allocator);
	ASSERT_EQ(parse(document, v), nullptr);
	const DynamicConfigValue &numbers = v["v"];
	ASSERT_EQ(numbers.size(), texts.size());
	for (uint32_t i = 0; i < texts.size(); ++i) {
		const PlainNumber expected = plain_number(texts[i]);
		const DynamicConfigValue &n = numbers[i];
		ASSERT_EQ(n.is_integer(), expected.integer) << texts[i];
		if (expected.integer) {
			EXPECT_EQ(n.to_integer(), expected.i) << texts[i];
		} else {
			// Comparing the bits is stricter than EXPECT_FLOAT_EQ, which lets neighbouring floats
			// pass, and it tells -0.0 from 0.0.
			uint32_t got, want;
			const float f = n.to_float();
			std::memcpy(&got, &f, 4);
			std::memcpy(&want, &expected.f, 4);
			EXPECT_EQ(got, want) << texts[i];
		}
	}
}

// Fractions whose float sum stops changing part way (the reader then skips the remaining digits)
// and ones that never settle: sums just below and at the powers of two where later digits round
// away, long runs of zeros before the first digit, runs past the 24 tabulated digits, every length
// up to 45, the number last in the text or followed by more. Same bits as the plain rule.
TEST_F(ParserTest, FractionsSettlingAtEveryDigitMatchThePlainRule)
{
	const char *const heads[] = {"5", "4999999", "25", "2499999999", "125", "1249999999", "0625", "0624999",
		"03125", "0000000001", "000000000000000000000000001", "9999999", "1", "3333333", "0078125", "75"};
	// A fixed seed, so a number reported as a mismatch comes up again in the next run.
	std::mt19937 rng(20201);
	unsigned mismatches = 0, numbers = 0;
	for (const char *head : heads) {
		for (unsigned length = 1; length <= 45; ++length) {
			// A head shorter than the wanted length is filled up with zeros, with nines, or eight
			// times over with random digits.
			for (const char tail : {'0', '9', 'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r'}) {
				// A head longer than the wanted length is cut: "4999999" at length 3 gives "499".
				std::string digits = std::string(head).substr(0, length);
				while (digits.size() < length)
					digits += tail == 'r' ? char('0' + rng() % 10) : tail;
				// The number ends once at the end of the text and once at a space with another
				// member behind it, so both ways of stopping are covered.
				for (const bool last : {true, false}) {
					const std::string t =
						(rng() % 2 ? "-" : "") + std::to_string(rng() % 1000) + "." + digits;
					DynamicConfigValue v(_allocator);
					const char *error = parse("v = " + t + (last ? "" : " w = 1"), v);
					const PlainNumber expected = plain_number(t);
					const DynamicConfigValue &n = v["v"];
					// Stays 0 when the parser made an integer. That cannot hide a difference,
					// because the kinds are compared before the bits.
					uint32_t got = 0, want = 0;
					if (n.is_float()) {
						const float f = n.to_float();
						std::memcpy(&got, &f, 4);
					}
					std::memcpy(&want, &expected.f, 4);
					++numbers;
					if (error || expected.integer != n.is_integer() ||
						(expected.integer ? n.to_integer() != expected.i : got != want)) {
						// The first four mismatches are named and the rest just counted, so that a
						// broken rule does not print thousands of failures.
						if (++mismatches < 5)
							ADD_FAILURE() << t;
					}
				}
			}
		}
	}
	EXPECT_EQ(mismatches, 0u) << "of " << numbers;
}

TEST_F(ParserTest, ErrorTexts)
{
	const struct
	{
		std::string text;
		// A report holds the message, the line number counted from 1, and the text of that line,
		// cut to 80 characters. In the last case the failing line starts with 100 spaces, so the
		// report shows 80 spaces and not the bad character.
		std::string error;
	} cases[] = {
		{"v = -x", "Parse error 'Expected number between 1 and 9' at line 1:\n\nv = -x"},
		{"v = 1.", "Parse error 'Expected number between 1 and 9' at line 1:\n\nv = 1."},
		{"v = 1e+", "Parse error 'Expected number between 1 and 9' at line 1:\n\nv = 1e+"},
		{"v = -", "Parse error 'Reached end of string while parsing' at line 1:\n\nv = -"},
		{"a = 1\na = 2\n", "Parse error 'Object already has key 'a'.' at line 2:\n\na = 2"},
		{"s = \"\\q\"", "Parse error 'Unknown escape character' at line 1:\n\ns = \"\\q\""},
		{"s = \"\\u00g1\"", "Parse error 'Unknown escape character' at line 1:\n\ns = \"\\u00g1\""},
		{"s = \"\\u00", "Parse error 'Reached end of string while parsing' at line 1:\n\ns = \"\\u00"},
		{"s = \"abc", "Parse error 'Reached end of string while parsing' at line 1:\n\ns = \"abc"},
		{"s = \"", "Parse error 'Reached end of string while parsing' at line 1:\n\ns = \""},
		{"s = \"\"\"abc\"\"",
			"Parse error 'Reached end of data while parsing' at line 1:\n\ns = \"\"\"abc\"\""},
		{"a = 1 / b", "Parse error 'Bad comment' at line 1:\n\na = 1 / b"},
		{"a = ?", "Parse error 'Unexpected character' at line 1:\n\na = ?"},
		{"a", "Parse error 'Reached end of string while parsing' at line 1:\n\na"},
		{"a ", "Parse error 'Reached end while looking for character =' at line 1:\n\na "},
		{"a b", "Parse error 'Character b did not match expectation =' at line 1:\n\na b"},
		{"a = [1 2", "Parse error 'Reached end while looking for character ]' at line 1:\n\na = [1 2"},
		{"a = tru", "Parse error 'Reached end while looking for character e' at line 1:\n\na = tru"},
		{"a = nil", "Parse error 'Character i did not match expectation u' at line 1:\n\na = nil"},
		{"{a = 1", "Parse error 'Reached end of string while parsing' at line 1:\n\n{a = 1"},
		{"x = 1\ny = 2\nz = @ and more", "Parse error 'Unexpected character' at line 3:\n\nz = @ and more"},
		{"x = 1\n" + std::string(100, ' ') + "z = @",
			"Parse error 'Unexpected character' at line 2:\n\n" + std::string(80, ' ')},
	};
	for (const auto &c : cases)
		EXPECT_EQ(failure(c.text), c.error) << c.text;
}

TEST_F(ParserTest, EmptyTextsLeaveTheValue)
{
	// Whitespace, commas, comments and a byte order mark count as nothing, so a text made of these
	// succeeds without touching the value.
	for (const std::string text : {"", "   \n\t,", "// only\n/* comments */", "\xEF\xBB\xBF"}) {
		DynamicConfigValue v(_allocator);
		v = int32_t(9);
		EXPECT_EQ(parse(text, v), nullptr);
		EXPECT_EQ(v.to_integer(), 9) << text;
	}
}

TEST_F(ParserTest, NestingLimitIsAnError)
{
	const std::string deep(100000, '[');
	// The first 30 characters are the opening of the report through the closing quote of its
	// message. The line number and the long source line are left out of the comparison.
	EXPECT_EQ(failure("a = " + deep).substr(0, 30), "Parse error 'Nesting too deep'");
	std::string braces = "a = ";
	for (int i = 0; i < 1000; ++i)
		braces += "{b = ";
	EXPECT_EQ(failure(braces).substr(0, 30), "Parse error 'Nesting too deep'");
	// 200 levels must still be accepted, so the limit lies above that and below the 1000 of the
	// braces.
	std::string fits = "a = " + std::string(200, '[') + std::string(200, ']');
	EXPECT_EQ(failure(fits), "(no error)");
}

// A failure deep in the nesting ends the parse as one at the top does: the same report, the tree
// read up to it kept, nothing after it read.
TEST_F(ParserTest, AFailureInsideNestingReportsAndKeepsWhatAFailureAtTheTopDoes)
{
	// n arrays, one in another, the innermost holding the null its failed element left.
	const auto nested = [](size_t n) {
		// For n = 2 this gives "[ [ null]]", which is how the compact writer spaces nested arrays.
		std::string s;
		for (size_t i = 0; i < n; ++i)
			s += "[ ";
		return s + "null" + std::string(n, ']');
	};
	const auto report = [](const char *message, int line, const std::string &text) {
		return "Parse error '" + std::string(message) + "' at line " + std::to_string(line) + ":\n\n" + text;
	};
	const std::string deep = "a = " + std::string(200, '[');
	// 300 brackets pass the limit. The tree kept has MAX_DEPTH - 1 arrays, and the array refused
	// at the limit is the null inside the innermost.
	const std::string too_deep = "a = 1 b = " + std::string(300, '[');
	struct Case
	{
		std::string text;
		std::string error;
		// What is kept depends on where the parse stopped. A failing array element has its place
		// already and stays as null, as in "[ 4, null]". A bad comment between elements adds
		// nothing, so "[ 1, 2]" stays as it was. A key whose "=" is missing leaves no member.
		std::string kept;
	};
	const Case cases[] = {
		{deep + "?", report("Unexpected character", 1, deep.substr(0, 80)), "{ \"a\" : " + nested(200) + "}"},
		{"a = [1 [2 {b = 3 c = [4 ?]}]] d = 5",
			report("Unexpected character", 1, "a = [1 [2 {b = 3 c = [4 ?]}]] d = 5"),
			"{ \"a\" : [ 1, [ 2, { \"b\" : 3, \"c\" : [ 4, null]}]]}"},
		{"a = {b = [1 2] c = {d = 3 e 4}}",
			report("Character 4 did not match expectation =", 1, "a = {b = [1 2] c = {d = 3 e 4}}"),
			"{ \"a\" : { \"b\" : [ 1, 2], \"c\" : { \"d\" : 3}}}"},
		// The repeated key's value fails before the key is refused.
		{"a = {b = 1 b = [2 ?]}", report("Unexpected character", 1, "a = {b = 1 b = [2 ?]}"),
			"{ \"a\" : { \"b\" : 1}}"},
		{"a = 1\nb = {c = [1, 2\n /x]}\nd = 4", report("Bad comment", 3, " /x]}"),
			"{ \"a\" : 1, \"b\" : { \"c\" : [ 1, 2]}}"},
		{too_deep + std::string(300, ']'), report("Nesting too deep", 1, too_deep.substr(0, 80)),
			"{ \"a\" : 1, \"b\" : " + nested(gorvane::simplified_json::MAX_DEPTH - 1) + "}"},
	};
	for (const Case &c : cases) {
		DynamicConfigValue v(_allocator);
		const char *error = parse(c.text, v);
		// The value is dumped after the failure, so v must still be a tree that can be written.
		EXPECT_EQ(error ? std::string(error) : "(no error)", c.error) << c.text.substr(0, 40);
		EXPECT_EQ(dump(v), c.kept) << c.text.substr(0, 40);
	}
}

// Counts the blocks asked of it.
class CountingAllocator : public gorvane::TraceAllocator
{
public:
	explicit CountingAllocator(gorvane::Allocator &backing)
		: TraceAllocator("parser_counting", backing, gorvane::ThreadSafety::SAFE)
	{}
	gorvane::AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		// Counts requests and not releases, so a block taken for a moment as scratch counts the
		// same as one that stays in the tree.
		++_calls;
		return TraceAllocator::alloc(size, align);
	}
	uint64_t _calls = 0;
};

// Each level's value is read into its place: a parse asks for about the blocks of one copy of the
// tree, not for a copy of every subtree at every level above it.
TEST_F(ParserTest, NestedValuesAreNotCopiedPerLevel)
{
	std::string text = "a = ";
	// Each round opens an object and an array, so the 100 texts lie 40 containers deep. Copying
	// them once at each level would take thousands of blocks.
	for (int i = 0; i < 20; ++i)
		text += "{b = [";
	for (int i = 0; i < 100; ++i)
		text += "\"a text\" ";
	for (int i = 0; i < 20; ++i)
		text += "]}";
	CountingAllocator counting(_allocator);
	{
		DynamicConfigValue v(counting);
		ASSERT_EQ(parse(text, v), nullptr);
		const uint64_t parsed = counting._calls;
		counting._calls = 0;
		// The copy constructor uses the source's allocator, so the copy's blocks are counted too.
		// The count is reset just before it to keep the two figures apart.
		const DynamicConfigValue copy(v);
		const uint64_t copied = counting._calls;
		// Makes sure the copy really allocates for its contents; otherwise the ratio below would
		// say little.
		EXPECT_GT(copied, 200u);
		// A quarter more than one copy is allowed for what the parser takes besides the tree
		// itself.
		EXPECT_LE(parsed, copied + copied / 4) << "a copy takes " << copied;
	}
}

// Remembers the most bytes live at once.
class PeakAllocator : public gorvane::TraceAllocator
{
public:
	explicit PeakAllocator(gorvane::Allocator &backing)
		: TraceAllocator("parser_peak", backing, gorvane::ThreadSafety::SAFE)
	{}
	gorvane::AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		// The block must be taken first, so that the total read below includes it.
		const gorvane::AllocationResult result = TraceAllocator::alloc(size, align);
		_peak = total_allocated() > _peak ? total_allocated() : _peak;
		return result;
	}
	uint64_t _peak = 0;
};

// n copies of `item` between `before` and `after`.
std::string repeated(const char *before, const char *item, uint32_t n, const char *after)
{
	std::string text = before;
	for (uint32_t i = 0; i < n; ++i)
		text += item;
	return text + after;
}

// The parser takes no count from the text: every value it makes stands for bytes it has passed, so a
// tree costs at most a fixed multiple of the text's bytes, whatever the text's shape.
TEST_F(ParserTest, NoTextMakesATreeOfMoreThanAFixedMultipleOfItsBytes)
{
	// The bound is linear in the text: the "numbers" case has 64006 bytes, so it may use 192 *
	// 64006 + 65536 = 12354688 bytes at its peak.
	constexpr uint64_t BYTES_PER_TEXT_BYTE = 192;
	constexpr uint64_t FIXED_ALLOWANCE = 64 * 1024;
	// Each case scales N by the length of its item, which keeps the texts between about 48000 and
	// 72000 bytes. The ratios printed below can then be compared with one another.
	constexpr uint32_t N = 8000;
	const struct
	{
		const char *name;
		std::string text;
	} cases[] = {
		{"numbers", repeated("a = [", "0 ", 4 * N, "]")},
		{"arrays of one number", repeated("a = [", "[0]", 2 * N, "]")},
		{"empty arrays", repeated("a = [", "[]", 4 * N, "]")},
		{"empty objects", repeated("a = [", "{}", 4 * N, "]")},
		{"objects of one member", repeated("a = [", "{a=0}", 8 * N / 5, "]")},
		{"nested objects, empty keys", repeated("a = [", "{={={={={={={={}}}}}}}}", N / 3, "]")},
		{"empty texts", repeated("a = [", "\"\" ", 3 * N, "]")},
		{"escapes", repeated("a = \"", "\\u0041", N, "\"")},
		{"a long text", repeated("a = \"", "x", 8 * N, "\"")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Declared outside the inner scope because v gives its blocks back to it. The peak stays
		// readable after the tree is gone.
		PeakAllocator peak(_allocator);
		{
			DynamicConfigValue v(peak);
			EXPECT_EQ(parse(c.text, v), nullptr);
		}
		std::printf("%s: %zu bytes, peak %llu (%.1f a byte)\n", c.name, c.text.size(),
			(unsigned long long)peak._peak, double(peak._peak) / double(c.text.size()));
		EXPECT_LE(peak._peak, BYTES_PER_TEXT_BYTE * c.text.size() + FIXED_ALLOWANCE);
	}
}

// A text is held once: with the parser's scratch from the same allocator (as the console server
// parses), a long quoted text, with escapes or without, or triple-quoted, takes about its own size
// at its peak, not its size again for scratch grown in steps and a copy.
TEST_F(ParserTest, ALongTextIsHeldOnce)
{
	// The line holds quotes and a line break, so the escaped spelling is longer than the text it
	// stands for.
	const std::string line = "local u = find(\"unit_12\") if u then u.speed = 0.5 end\n";
	std::string script, plain;
	while (script.size() < (1u << 20))
		script += line;
	plain.assign(1u << 20, 'a');
	std::string escaped;
	// Quotes and line breaks are the only characters in the line that need escaping.
	for (char c : script)
		escaped += c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
	const struct
	{
		const char *name;
		std::string text;
		std::string value;
	} cases[] = {
		{"plain", "a = \"" + plain + "\"", plain},
		{"escaped", "a = \"" + escaped + "\"", script},
		{"triple-quoted", "a = \"\"\"" + script + "\"\"\"", script},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		PeakAllocator peak(_allocator);
		{
			DynamicConfigValue v(peak);
			// The third argument is the allocator for scratch. Giving the same one as the tree's
			// makes the peak cover both.
			ASSERT_EQ(
				gorvane::parse_simplified_json({c.text.data(), uint32_t(c.text.size())}, v, peak), nullptr);
			EXPECT_EQ(v["a"].to_string_unsafe(), c.value);
		}
		// Room for an escaped text is its length in the input (escapes only shorten it).
		EXPECT_LE(peak._peak, c.text.size() + (4u << 10));
	}
}

// Random trees: SJSON writer -> parser -> the same tree (floats written with "%g" come back as
// the float of that text).
class RoundTrip
{
public:
	// The seed fixes the whole tree, so the seed printed with a failure is enough to build it
	// again.
	explicit RoundTrip(uint32_t seed) : _random(seed) {}
	void fill(DynamicConfigValue &v, int depth)
	{
		// Kinds 5 and 6 are containers. Leaving them out below depth 3 ends the nesting.
		const int kind = depth > 3 ? int(_random() % 5) : int(_random() % 7);
		switch (kind) {
		case 0: v = bool(_random() % 2); break;
		case 1: v = int32_t(_random()); break;
		case 2: {
			char text[32];
			// The float is passed through its own "%g" text first, which keeps six significant
			// digits. The value stored is then one the writer's text can give back.
			std::snprintf(text, sizeof(text), "%g", double(float(int32_t(_random())) / 1000.0f));
			v = float(std::strtod(text, nullptr));
			// A float without a fraction is written like an integer and would be read back as one,
			// so 0.5 takes its place. The cast stays in range, as the values lie within about 2.15
			// million of zero.
			if (v.to_float() == float(int32_t(v.to_float())))
				v = 0.5f;
			break;
		}
		case 3:
		case 4: v.set_string(random_text().c_str()); break;
		case 5:
			v.set_empty_array();
			// The count is 0 to 4, so empty arrays come up too.
			for (uint32_t i = 0, n = _random() % 5; i < n; ++i)
				fill(v.push(), depth + 1);
			break;
		default:
			v.set_empty_object();
			for (uint32_t i = 0, n = _random() % 5; i < n; ++i)
				fill_new(v[random_text().c_str()], depth + 1);
		}
	}
	// A repeated key finds its member already filled.
	void fill_new(DynamicConfigValue &v, int depth)
	{
		if (v.is_nil())
			fill(v, depth);
	}
	std::string random_text()
	{
		// Mostly characters with a meaning in the syntax, so keys and texts need quoting and
		// escaping. The last two bytes form one character but are drawn singly, so broken
		// sequences must pass through as well.
		static const char bytes[] = "ab_Z9 \"\\\n\t-.{}[]=:,/*\xc3\xa9";
		std::string s;
		// Up to five bytes, and possibly none, which also gives empty keys and repeated ones.
		for (uint32_t i = 0, n = _random() % 6; i < n; ++i)
			s += bytes[_random() % (sizeof(bytes) - 1)];
		return s;
	}

private:
	std::mt19937 _random;
};

TEST_F(ParserTest, WriterParserWriterRoundTrip)
{
	for (uint32_t seed = 1; seed <= 300; ++seed) {
		RoundTrip random(seed);
		DynamicConfigValue root(_allocator);
		// The top level of a text is an object, so the root must be one even if it gets few
		// members.
		root.set_empty_object();
		for (int i = 0; i < 4; ++i)
			random.fill_new(root[random.random_text().c_str()], 0);
		for (bool multi_line : {false, true}) {
			Array<char> first(_allocator);
			gorvane::generate_simplified_json(root, first, multi_line);
			DynamicConfigValue back(_allocator);
			const char *error = gorvane::parse_simplified_json({first.begin(), first.size()}, back);
			ASSERT_EQ(error, nullptr) << text(first);
			Array<char> second(_allocator);
			gorvane::generate_simplified_json(back, second, multi_line);
			// The two texts are compared instead of the trees: whatever the parser lost or changed
			// would show in the second writing.
			ASSERT_EQ(text(first), text(second)) << seed;
		}
		// The JSON writer's text reads back too (floats become "%f" values).
		Array<char> json(_allocator);
		// Only acceptance is tested here, because "%f" can round a float to another value.
		gorvane::JsonWriter::write(root, json, false);
		DynamicConfigValue back(_allocator);
		ASSERT_EQ(gorvane::parse_simplified_json({json.begin(), json.size()}, back), nullptr) << text(json);
	}
}

// Parses on several threads at once, failing and succeeding, each get their own texts.
TEST_F(ParserTest, ConcurrentParsesKeepTheirOwnErrors)
{
	std::vector<std::thread> threads;
	// One slot for each thread, created before the threads start, so they can count without a lock
	// and no slot moves while they run.
	std::vector<int> wrong(4, 0);
	for (int t = 0; t < 4; ++t) {
		// t is captured by value because the loop goes on changing it. The reference to wrong
		// stays valid, since the threads are joined before it goes away.
		threads.emplace_back([t, &wrong] {
			gorvane::SystemAllocator a("parser_thread");
			for (int i = 0; i < 300; ++i) {
				const std::string bad = "k" + std::to_string(t) + " = ?";
				DynamicConfigValue v(a);
				const char *error = gorvane::parse_simplified_json({bad.data(), uint32_t(bad.size())}, v);
				// Each thread's bad text names its own number, as in "k2 = ?". A report shared
				// between threads would sooner or later show another thread's text.
				if (!error || std::string(error).find(bad) == std::string::npos)
					++wrong[t];
				const std::string good = "a = [1 2 {b = \"" + std::to_string(i) + "\"}]";
				DynamicConfigValue w(a);
				if (gorvane::parse_simplified_json({good.data(), uint32_t(good.size())}, w) != nullptr)
					++wrong[t];
			}
		});
	}
	// The counts may be read only after the joins, when no thread writes to them any more.
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
} // namespace gorvane_test
