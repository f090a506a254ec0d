#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/system_allocator.h"

#include "test_support/sanitized_build.h"
#include "tree_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace gorvane {
namespace {

Buffer buffer_of(const std::string &s) { return Buffer((char *)s.data(), unsigned(s.size())); }

// Parses text into a fresh tree; returns the error text or "" and the SJSON text of the result.
struct Parsed
{
	std::string error;
	std::string sjson;
};

Parsed parse(const std::string &text)
{
	SystemAllocator a;
	Parsed result;
	{
		DynamicConfigValue out(a);
		const char *e = parse_simplified_json(buffer_of(text), out);
		result.error = e ? e : "";
		StringStream s(a);
		generate_simplified_json(out, s, false);
		result.sjson.assign(s.c_str(), s.size());
	}
	EXPECT_EQ(0u, a.total_allocated()) << text;
	return result;
}

std::string report(const char *message, int line, const std::string &line_text)
{
	return "Parse error `" + std::string(message) + "` at line " + std::to_string(line) + ":\n\n" + line_text;
}

TEST(SjsonReader, reads_the_accepted_forms)
{
	const struct
	{
		const char *text;
		const char *sjson;
	} cases[] = {
		{"a = 1 b = 2", "\nb = 2\na = 1\n"},
		{"a: 1, b: 2,", "\nb = 2\na = 1\n"},
		{"{\"a\" : 1, \"b\" : 2}", "\nb = 2\na = 1\n"},
		{"\xef\xbb\xbf"
		 "a = true",
			"\na = true\n"},
		{"x = [007]", "\nx = [ 0 0 7 ]\n"},
		{"x = -0.25e1", "\nx = -2.5\n"},
		{"x = 1e-400", "\nx = 0\n"},
		{"x = 2E+2", "\nx = 200\n"},
		{"x = 1e-05", "\nx = 1.0000000000000001e-05\n"},
		{"x = [1,,2,]", "\nx = [ 1 2 ]\n"},
		{"x = \"\"\"a\"\nb\"\"\"", "\nx = \"a\\\"\nb\"\n"},
		{"x = \"\"\"ab\"\"\"\"", "\nx = \"ab\\\"\"\n"},
		{"\"k\\u0041\\t\" = 1", "\n\"kA\t\" = 1\n"},
		{"x = \"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", "\nx = \"\b\f\n\r\t/\\\\\\\"\"\n"},
		{"x = \"\\u00e9\\u20ac\\ud83d\\u0000!\"", "\nx = \"\xc3\xa9\xe2\x82\xac\xed\xa0\xbd!\"\n"},
		{"x = \"\\uzzzz\"", "\nx = \"\"\n"},
		{"// line\n/* block */ x = 1 /*/ y = 2", "\ny = 2\nx = 1\n"},
		{"x = 1 /* unterminated", "\nx = 1\n"},
		{"{x = 1} anything }", "\nx = 1\n"},
		{"x = [true false null]", "\nx = [ true false null ]\n"},
		{"x = truey = 1", "\ny = 1\nx = true\n"},
		{"x = {} y = []", "\ny = [ ]\nx = {\n}\n"},
		{"a\r=1", "\n\"a\r\" = 1\n"},
		{"= 5", "\n = 5\n"},
	};
	for (const auto &c : cases) {
		Parsed p = parse(c.text);
		EXPECT_EQ("", p.error) << c.text;
		EXPECT_EQ(c.sjson, p.sjson) << c.text;
	}
}

TEST(SjsonReader, reports_errors_with_the_line)
{
	const struct
	{
		const char *text;
		const char *message;
		int line;
		const char *line_text;
	} cases[] = {
		{"a = 1 a = 2", "Object already has key `a`.", 1, "a = 1 a = 2"},
		{"x = 1e309", "Exponent too large, double overflow", 1, "x = 1e309"},
		{"x = tru", "Reached end while looking for character e", 1, "x = tru"},
		{"x = trUe", "Character U did not match expectation u", 1, "x = trUe"},
		{"x 1", "Character 1 did not match expectation =", 1, "x 1"},
		{"x = @", "Unexpected character", 1, "x = @"},
		{"x = ", "Unexpected character", 1, "x = "},
		{"x = -y", "Expected number between 1 and 9", 1, "x = -y"},
		{"x = 1.", "Expected number between 1 and 9", 1, "x = 1."},
		{"x = 1.e5", "Expected number between 1 and 9", 1, "x = 1.e5"},
		{"x = 1e", "Expected number between 1 and 9", 1, "x = 1e"},
		{"x = -", "Reached end of string while parsing", 1, "x = -"},
		{"x = \"abc", "Reached end of string while parsing", 1, "x = \"abc"},
		{"x = \"a\\", "Reached end of string while parsing", 1, "x = \"a\\"},
		{"x = \"\\u12", "Reached end of string while parsing", 1, "x = \"\\u12"},
		{"x = \"a\\qb\"", "Unknown escape character", 1, "x = \"a\\qb\""},
		{"x = \"a\\\nb\"", "Unknown escape character", 2, "b\""},
		{"x = \"\"\"abc\"\"", "Reached end of data while parsing", 1, "x = \"\"\"abc\"\""},
		{"abc", "Reached end of string while parsing", 1, "abc"},
		{"x = 1 /", "Bad comment", 1, "x = 1 /"},
		{"x = 1 /x", "Bad comment", 1, "x = 1 /x"},
		{"x = {a = 1", "Reached end while looking for character }", 1, "x = {a = 1"},
		{"x = [1 2", "Reached end while looking for character ]", 1, "x = [1 2"},
		{"a = 1\nb = 2\nc = @ and more\nd = 4", "Unexpected character", 3, "c = @ and more"},
	};
	for (const auto &c : cases) {
		Parsed p = parse(c.text);
		EXPECT_EQ(report(c.message, c.line, c.line_text), p.error) << c.text;
	}
}

TEST(SjsonReader, error_line_text_is_cut_after_80_bytes)
{
	std::string long_line = "c = [" + std::string(100, '1') + " @ ]";
	Parsed p = parse("a = 1\nb = 2\n" + long_line + "\nd = 4");
	EXPECT_EQ(report("Unexpected character", 3, long_line.substr(0, 80)), p.error);
}

TEST(SjsonReader, keeps_what_was_built_before_a_failure)
{
	Parsed p = parse("a = 1 b = [ 2 3 @ ] c = 4");
	EXPECT_EQ(report("Unexpected character", 1, "a = 1 b = [ 2 3 @ ] c = 4"), p.error);
	EXPECT_EQ("\nb = [ 2 3 null ]\na = 1\n", p.sjson);
}

TEST(SjsonReader, empty_documents)
{
	SystemAllocator a;
	DynamicConfigValue out(a);
	out = 7;
	EXPECT_EQ(nullptr, parse_simplified_json(Buffer(), out));
	EXPECT_EQ(nullptr, parse_simplified_json(buffer_of(" // only a comment\n\t,"), out));
	EXPECT_TRUE(out.is_number());

	std::string blank = "  /* */ ";
	EXPECT_EQ(nullptr, parse_simplified_json(buffer_of(blank), out, sjson_source_offset, nullptr));
	EXPECT_TRUE(out.is_object());
}

TEST(SjsonReader, nesting_has_a_limit)
{
	const unsigned limit = SJSON_MAX_NESTING;
	Parsed deep_ok = parse("x = " + std::string(limit - 1, '[') + std::string(limit - 1, ']'));
	EXPECT_EQ("", deep_ok.error);
	// Exactly at the limit, braces and brackets alike.
	EXPECT_EQ("", parse(std::string(limit, '[') + std::string(limit, ']')).error);
	EXPECT_EQ("", parse(std::string(limit - 1, '[') + "{}" + std::string(limit - 1, ']')).error);
	EXPECT_NE("", parse(std::string(limit, '[') + "{}" + std::string(limit, ']')).error);
	std::string too_deep = std::string(limit + 1, '[');
	Parsed p = parse(too_deep + std::string(limit + 1, ']'));
	EXPECT_EQ(report("Nesting deeper than 1000 levels", 1, too_deep.substr(0, 80)), p.error);
	Parsed objects = parse("x = " + std::string(100000, '{'));
	EXPECT_NE("", objects.error);
}

// A failure deep in the nesting ends the parse as one at the top does: the same report, the tree
// built up to it left in place, nothing after it read.
TEST(SjsonReader, a_failure_inside_nesting_reports_and_keeps_what_a_failure_at_the_top_does)
{
	// n arrays, one in another, the innermost holding the null its failed element left.
	const auto nested = [](size_t n) {
		std::string s;
		for (size_t i = 0; i < n; ++i)
			s += "[ ";
		s += "null";
		for (size_t i = 0; i < n; ++i)
			s += " ]";
		return s;
	};
	const std::string deep = std::string(900, '[');
	const std::string too_deep = "a = 1 b = " + std::string(1001, '[');
	struct Case
	{
		std::string text;
		std::string error;
		std::string sjson;
	};
	const Case cases[] = {
		{"x = " + deep + "?", report("Unexpected character", 1, ("x = " + deep).substr(0, 80)),
			"\nx = " + nested(900) + "\n"},
		{"{\"a\":[1,2,x]} b = 1", report("Unexpected character", 1, "{\"a\":[1,2,x]} b = 1"),
			"\na = [ 1 2 null ]\n"},
		{"{\"a\":{\"b\":1,\"b\":2}}", report("Object already has key `b`.", 1, "{\"a\":{\"b\":1,\"b\":2}}"),
			"\na = {\n\tb = 1\n}\n"},
		{"{\"a\":[{\"b\" 1}]}", report("Character 1 did not match expectation =", 1, "{\"a\":[{\"b\" 1}]}"),
			"\na = [ {\n\t} ]\n"},
		{"a = [1] b = [2 c = 3]", report("Unexpected character", 1, "a = [1] b = [2 c = 3]"),
			"\nb = [ 2 null ]\na = [ 1 ]\n"},
		{"a = 1\nb = {c = [1, 2\n /x]}\nd = 4", report("Bad comment", 3, " /x]}"),
			"\nb = {\n\tc = [ 1 2 ]\n}\na = 1\n"},
		{too_deep + std::string(1001, ']'),
			report("Nesting deeper than 1000 levels", 1, too_deep.substr(0, 80)),
			"\nb = " + nested(1000) + "\na = 1\n"},
	};
	for (const Case &c : cases) {
		const Parsed p = parse(c.text);
		EXPECT_EQ(c.error, p.error) << c.text.substr(0, 40);
		EXPECT_EQ(c.sjson, p.sjson) << c.text.substr(0, 40);
	}
}

// Over whole 64 KiB pages every container takes a page: a budget counts containers.
TEST(SjsonReader, stops_once_its_tree_passes_the_budget)
{
	struct Case
	{
		const char *text;
		uint64_t pages;
		bool parses;
	};
	const Case cases[] = {
		{"{a = [1 2 3]}", 6, true},
		{"{a = [1 2 3]}", 5, false},
		{"[{} {} {}]", 5, true},
		{"[{} {} {}]", 4, false},
		// Keys and escaped texts pass through the reader's scratch text, which counts as well.
		{"{a = \"x\\ty\"}", 6, true},
		{"{a = \"x\\ty\"}", 5, false},
	};
	const uint64_t PAGE = 65536;
	for (const Case &c : cases) {
		PageAllocator page("page");
		BudgetAllocator budget(page);
		budget.start(c.pages * PAGE);
		DynamicConfigValue v(budget);
		const char *error = parse_simplified_json(buffer_of(c.text), v, budget);
		EXPECT_EQ(c.parses, error == nullptr) << c.text << " in " << c.pages << " pages";
		if (error) {
			EXPECT_EQ(0u, std::string(error).find("Parse error `Takes more memory than its budget`"))
				<< error;
		}
	}
}

TEST(SjsonReader, a_budget_stops_the_parse_where_it_is_passed_not_at_the_end)
{
	std::string text = "[";
	for (int i = 0; i < 2000; ++i)
		text += "{} ";
	text += "]";
	PageAllocator page("page");
	BudgetAllocator budget(page);
	budget.start(uint64_t(16) << 16);
	DynamicConfigValue v(budget);
	EXPECT_NE(nullptr, parse_simplified_json(buffer_of(text), v, budget));
	// Past the budget by no more than the value that passed it (an object, or the array's growth).
	EXPECT_LE(budget.taken(), uint64_t(20) << 16) << "the whole text would take 2000 pages";
	v.set_nil();
	EXPECT_EQ(page.total_allocated(), 0u);
}

// An array's or an object's growth, or a long text, would take at once far more than the values
// before it: one that would pass the budget is refused before it is made.
TEST(SjsonReader, a_block_that_would_pass_the_budget_is_not_taken)
{
	std::string members = "{";
	for (int i = 0; i < 40000; ++i)
		members += "k" + std::to_string(i) + " = 0 ";
	members += "}";
	const struct
	{
		const char *shape;
		std::string text;
	} cases[] = {
		{"numbers", "[" + std::string(200000, '0') + "]"},
		{"members", members},
		{"text", "{a = \"" + std::string(3u << 20, 's') + "\"}"},
		{"escaped text", "{a = \"\\t" + std::string(3u << 20, 's') + "\"}"},
		{"block text", "{a = \"\"\"" + std::string(3u << 20, 's') + "\"\"\"}"},
		{"key", "{" + std::string(3u << 20, 'k') + " = 0}"},
		{"quoted key", "{\"" + std::string(3u << 20, 'k') + "\" = 0}"},
	};
	const uint64_t BUDGET = 1u << 20;
	for (const auto &c : cases) {
		SystemAllocator heap;
		BudgetAllocator budget(heap);
		budget.start(BUDGET);
		{
			DynamicConfigValue v(budget);
			const char *error = parse_simplified_json(buffer_of(c.text), v, budget);
			ASSERT_NE(nullptr, error) << c.shape;
			EXPECT_EQ(0u, std::string(error).find("Parse error `Takes more memory than its budget`"))
				<< error;
		}
		EXPECT_LE(budget.taken(), BUDGET) << c.shape;
		EXPECT_EQ(heap.total_allocated(), 0u);
	}
}

// Under a budget an array of numbers, literals and texts is counted ahead and made at once in a block
// of its size: growing, it would take half as much again in the blocks it leaves behind (in an arena,
// where nothing is freed, twice as much). Arrays of other values grow as they are read; every
// array reads the same either way.
TEST(SjsonReader, an_array_of_scalars_under_a_budget_is_made_at_its_size_at_once)
{
	std::string numbers = "[";
	for (int i = 0; i < 100000; ++i)
		numbers += "0,";
	numbers += "]";
	{
		SystemAllocator heap;
		BudgetAllocator budget(heap);
		budget.start(64u << 20);
		DynamicConfigValue v(budget);
		ASSERT_EQ(nullptr, parse_simplified_json(buffer_of(numbers), v, budget));
		ASSERT_EQ(100000u, v.size());
		EXPECT_EQ(100000u, v.array_unsafe().capacity());
		EXPECT_LT(budget.taken(), uint64_t(100000 * sizeof(DynamicConfigValue) + 4096));
	}
	const struct
	{
		const char *text;
		unsigned size;
	} cases[] = {
		{"[1 2.5e3 -4 true false null \"a\" \"b\\\"]\" \"\"]", 9},
		{"[\"x\", [1, 2], 3]", 3},
		{"[{a = 1} 2]", 2},
		{"[1 /* 2 */ 3]", 2},
		{"[\"\"\"block\"\"\" 1]", 2},
		{"[007]", 3},
		{"[]", 0},
	};
	for (const auto &c : cases) {
		SystemAllocator heap;
		BudgetAllocator budget(heap);
		budget.start(1u << 20);
		DynamicConfigValue budgeted(budget);
		ASSERT_EQ(nullptr, parse_simplified_json(buffer_of(c.text), budgeted, budget)) << c.text;
		EXPECT_EQ(c.size, budgeted.size()) << c.text;
		StringStream written(heap);
		generate_simplified_json(budgeted, written, false);
		EXPECT_EQ(parse(c.text).sjson, std::string(written.c_str(), written.size())) << c.text;
	}
}

TEST(SjsonReader, positions_give_line_and_column)
{
	SystemAllocator a;
	DynamicConfigValue out(a);
	std::string text = "a = 1\n\tb = [ 2 ]\r\nc = \"x\"";
	SourceInfo s = parse_simplified_json("scene.kvx", buffer_of(text), out);
	EXPECT_EQ(nullptr, s.error);
	const struct
	{
		const char *key;
		unsigned line, column;
	} cases[] = {{"a", 1, 5}, {"b", 2, 9}, {"c", 3, 5}};
	for (const auto &c : cases) {
		SjsonLine at = sjson_line_of(out[c.key], s.text);
		EXPECT_EQ(c.line, at.line) << c.key;
		EXPECT_EQ(c.column, at.column) << c.key;
	}
	EXPECT_EQ(0u, out.source_info());

	EXPECT_STREQ("Failure while parsing `scene.kvx`: \nscene.kvx(2:9): bad list 3",
		sjson_parse_error(s, out["b"], "bad list %d", 3));
	EXPECT_EQ(nullptr, s.error);
	const char *first = sjson_value_error(s, out["c"], "first");
	EXPECT_STREQ("Failure while parsing `scene.kvx`: \nscene.kvx(3:5): first", first);
	EXPECT_STREQ(first, sjson_parse_error(s, out["a"], "second"));
	EXPECT_STREQ("Failure while parsing `scene.kvx`: \nscene.kvx(1:5): third",
		sjson_value_error_message(s, out["a"], "third"));
}

// Each parse has its own state: one thread's failures never reach another thread's parse. (Only one
// thread fails: report texts come from the shared rotating formatter, valid for 16 more messages.)
TEST(SjsonReader, parses_on_many_threads_at_once)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t) {
		threads.emplace_back([t] {
			for (int i = 0; i < 200; ++i) {
				Parsed good = parse("a = [1 2 3] b = { c = \"x\" }");
				EXPECT_EQ("", good.error);
				EXPECT_EQ("\nb = {\n\tc = \"x\"\n}\na = [ 1 2 3 ]\n", good.sjson);
				if (t != 0)
					continue;
				Parsed bad = parse("a = [1 2 " + std::to_string(i) + " @]");
				EXPECT_EQ(
					report("Unexpected character", 1, "a = [1 2 " + std::to_string(i) + " @]"), bad.error);
			}
		});
	}
	for (std::thread &t : threads)
		t.join();
}

// Random trees: strings over an alphabet with quotes, backslashes, control bytes and UTF-8.
struct TreeMaker
{
	std::mt19937 rng;

	std::string text(unsigned max_length)
	{
		static const char *pieces[] = {"a", "Z", "_", "9", " ", "\"", "\\", "\n", "\t", "\r", "\x01", "\x1f",
			"=", ":", ",", "{", "]", "/", "*", "\xc3\xa9", "\xe2\x82\xac", "\x7f"};
		std::string s;
		unsigned n = rng() % (max_length + 1);
		for (unsigned i = 0; i < n; ++i)
			s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
		return s;
	}

	double number()
	{
		switch (rng() % 4) {
		case 0: return double(int(rng() % 2000001) - 1000000);
		case 1: return double(rng()) / double(1 + rng() % 1000);
		case 2: return std::ldexp(double(rng() % 100000), int(rng() % 80) - 40);
		default: return -double(rng() % 100) / 8.0;
		}
	}

	void value(DynamicConfigValue &v, unsigned depth)
	{
		unsigned kind = rng() % (depth > 4 ? 4 : 6);
		switch (kind) {
		case 0: v = number(); break;
		case 1: v = text(8).c_str(); break;
		case 2: v.set_bool(rng() % 2); break;
		case 3: v.set_nil(); break;
		case 4: {
			v.set_empty_array(0);
			unsigned n = rng() % 6;
			for (unsigned i = 0; i < n; ++i)
				value(v.push(), depth + 1);
			break;
		}
		default: object(v, depth + 1); break;
		}
	}

	void object(DynamicConfigValue &v, unsigned depth)
	{
		v.set_empty_object(0);
		unsigned n = rng() % 40;
		for (unsigned i = 0; i < n; ++i)
			value(v[text(6).c_str()], depth + 1);
	}
};

TEST(SjsonReader, round_trips_random_trees_through_both_writers)
{
	SystemAllocator a;
	TreeMaker maker{std::mt19937(4242)};
	// Under a sanitizer, many times slower, the first 60 trees go through every writer and back.
	const int rounds = test_support::SANITIZED_BUILD ? 60 : 300;
	for (int round = 0; round < rounds; ++round) {
		DynamicConfigValue tree(a);
		maker.object(tree, 0);
		for (int form = 0; form < 3; ++form) {
			StringStream s(a);
			if (form == 0)
				generate_simplified_json(tree, s, round % 2);
			else
				JsonWriter::write(tree, s, form == 1);
			DynamicConfigValue back(a);
			back.set_empty_object(0); // an SJSON text without members leaves it untouched
			const char *e = parse_simplified_json(Buffer((char *)s.c_str(), s.size()), back);
			ASSERT_EQ(nullptr, e) << e << "\n" << s.c_str();
			std::string where;
			EXPECT_TRUE(test::same_tree(tree, back, where, form == 0)) << "form " << form << where << "\n"
																	   << s.c_str();
		}
	}
	EXPECT_EQ(0u, a.total_allocated());
}

// The documented number rule, step by step: digits gathered in double precision, the fraction
// weighted by 0.1 multiplied by itself once per digit, then pow(10, exponent).
double number_by_the_rule(const std::string &t)
{
	size_t i = 0;
	const bool negative = t[i] == '-';
	if (negative)
		++i;
	double integer = 0, fraction = 0;
	while (i < t.size() && isdigit((unsigned char)t[i]))
		integer = integer * 10 + (t[i++] - '0');
	if (i < t.size() && t[i] == '.') {
		double scale = 0.1;
		for (++i; i < t.size() && isdigit((unsigned char)t[i]); ++i) {
			fraction += (t[i] - '0') * scale;
			scale *= 0.1;
		}
	}
	int exponent = 0;
	if (i < t.size() && t[i] == 'e') {
		const bool negative_exponent = t[++i] == '-';
		for (++i; i < t.size(); ++i)
			exponent = exponent * 10 + (t[i] - '0');
		if (negative_exponent)
			exponent = -exponent;
	}
	if (negative) {
		integer = -integer;
		fraction = -fraction;
	}
	double value = integer + fraction;
	return exponent ? value * pow(10.0, double(exponent)) : value;
}

TEST(SjsonReader, numbers_are_the_documented_doubles)
{
	std::mt19937 rng(117);
	SystemAllocator a;
	unsigned mismatches = 0;
	// Under a sanitizer, many times slower, the first 40,000 of the same numbers are read.
	const int rounds = test_support::SANITIZED_BUILD ? 40000 : 200000;
	for (int round = 0; round < rounds; ++round) {
		std::string t = rng() % 2 ? "-" : "";
		const unsigned integer_digits = 1 + rng() % 22, fraction_digits = rng() % 40;
		t += char('1' + rng() % 9);
		for (unsigned d = 1; d < integer_digits; ++d)
			t += char('0' + rng() % 10);
		if (fraction_digits) {
			t += '.';
			for (unsigned d = 0; d < fraction_digits; ++d)
				t += char('0' + rng() % 10);
		}
		if (rng() % 4 == 0)
			t += std::string("e") + (rng() % 2 ? "-" : "+") + std::to_string(rng() % 300);
		DynamicConfigValue v(a);
		const std::string text = "[" + t + "]";
		const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
		const double expected = number_by_the_rule(t);
		const DynamicConfigValue &element = static_cast<const DynamicConfigValue &>(v)[0u];
		const double got = element.is_number() ? element.to_number_unsafe() : 0;
		// Bit for bit: the same double, not merely an equal one (-0 against 0).
		if (e || !element.is_number() || memcmp(&expected, &got, sizeof expected) != 0) {
			if (++mismatches < 5)
				ADD_FAILURE() << t;
		}
	}
	EXPECT_EQ(0u, mismatches);
}

// Digit runs are measured eight bytes at a time and fraction digits come from a table of 24: every
// length of integer and fraction on both sides of those bounds, the number last in the text or
// followed by more, with exponents that reach subnormals, underflow to zero and overflow to
// infinity, reads bit for bit as the rule says.
TEST(SjsonReader, numbers_of_every_length_and_exponent_are_the_documented_doubles)
{
	std::mt19937 rng(2018);
	SystemAllocator a;
	const char *const exponents[] = {"", "e+0", "e-1", "e+1", "e+22", "e+23", "e-22", "e-300", "e-308",
		"e-315", "e-323", "e-330", "e-400", "e-99999999", "e+300", "e+307", "e+308"};
	unsigned mismatches = 0, numbers = 0;
	for (unsigned integer_digits = 1; integer_digits <= 20; ++integer_digits) {
		for (unsigned fraction_digits = 0; fraction_digits <= 34; ++fraction_digits) {
			for (const char *exponent : exponents) {
				for (const bool last : {true, false}) {
					// Long mantissas of nines and of random digits, and ties of 5 followed by zeros.
					const unsigned kind = rng() % 3;
					std::string t = rng() % 2 ? "-" : "";
					for (unsigned d = 0; d < integer_digits; ++d)
						t += kind == 0 ? '9' : char((d == 0 ? '1' : '0') + rng() % (d == 0 ? 9 : 10));
					if (fraction_digits) {
						t += '.';
						for (unsigned d = 0; d < fraction_digits; ++d)
							t += kind == 0 ? '9' : kind == 1 && d > 0 ? '0' : char('0' + rng() % 10);
						if (kind == 1)
							t[t.size() - fraction_digits] = '5';
					}
					t += exponent;
					const std::string text = "v = " + t + (last ? "" : " w = 1");
					DynamicConfigValue v(a);
					const char *e = parse_simplified_json(buffer_of(text), v);
					const DynamicConfigValue *element = v.find("v");
					const double expected = number_by_the_rule(t);
					const double got = element && element->is_number() ? element->to_number_unsafe() : 0;
					++numbers;
					if (e || !element || !element->is_number() || memcmp(&expected, &got, sizeof got) != 0) {
						if (++mismatches < 5)
							ADD_FAILURE() << t << " gave " << got << ", the rule " << expected;
					}
				}
			}
		}
	}
	EXPECT_EQ(0u, mismatches) << "of " << numbers;
}

// Quotes and backslashes are looked for eight bytes at a time: an escape at every place of texts
// up to three words long, in keys and in values, reads back as the text.
TEST(SjsonReader, reads_escapes_at_every_place_in_a_word)
{
	SystemAllocator a;
	unsigned mismatches = 0;
	for (unsigned length = 1; length <= 24; ++length) {
		for (unsigned at = 0; at < length; ++at) {
			for (char special : {'"', '\\', '\n', 'x'}) {
				std::string text(length, 'a');
				text[at] = special;
				DynamicConfigValue tree(a);
				tree[text.c_str()] = text.c_str();
				StringStream s(a);
				JsonWriter::write(tree, s, true);
				DynamicConfigValue back(a);
				const char *e = parse_simplified_json(Buffer((char *)s.c_str(), s.size()), back);
				const DynamicConfigValue *member = back.find(text.c_str());
				if (e || !member || !member->is_string() || text != member->to_string_unsafe())
					++mismatches;
			}
		}
	}
	EXPECT_EQ(0u, mismatches);
}

// A text that round-trips exactly (integers only) comes back byte for byte.
TEST(SjsonReader, writer_reader_writer_gives_the_same_bytes)
{
	SystemAllocator a;
	std::string text =
		"\nb = [ 1 2 {\n\t\tk = \"v \\\" \\\\ x\"\n\t} ]\na = -3\n\"sp ace\" = {\n\t = true\n}\n";
	DynamicConfigValue tree(a);
	ASSERT_EQ(nullptr, parse_simplified_json(buffer_of(text), tree));
	StringStream s(a);
	generate_simplified_json(tree, s, false);
	EXPECT_EQ(text, std::string(s.c_str(), s.size()));
}

} // namespace
} // namespace gorvane
