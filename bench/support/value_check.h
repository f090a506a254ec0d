#pragma once

// What a configuration row read or wrote, checked outside its timed loop against the values
// RapidJSON reads from the same document: every number (by the rule of how the line holds numbers),
// every text, key and literal, every array element in order. Object members are matched by key,
// since no revision keeps a document's member order (one hashes keys, the others sort them).
// Each revision's benchmark walks its own tree with these helpers. Names no foundation revision.

#include "json_documents.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_values {

// RapidJSON's tree of a document with its numbers rounded correctly (full precision), made once.
inline const rapidjson::Document &reference(int which)
{
	static rapidjson::Document trees[3];
	static bool made[3];
	if (!made[which]) {
		const std::string &text = bench_documents::document(which);
		trees[which].Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
		made[which] = true;
	}
	return trees[which];
}

// How a line holds the numbers it reads, and how far its text of them may lie from them.
struct NumberRule
{
	// Floats of 32 bits, and integers of 32 bits that keep the low bits of a longer one.
	bool single = false;
	// Distance allowed from RapidJSON's value in units in the last place of the line's float: the
	// line's reader sums digits rather than rounding once.
	double ulps = 0;
	// Absolute distance allowed besides: a writer's text of a float rounded to a fixed decimal.
	double printed = 0;
};

// A number as a row holds it: an integer kind (exact) or a float.
struct Number
{
	bool integer;
	int64_t i;
	double d;
	double value() const { return integer ? double(i) : d; }
};

inline Number integer_number(int64_t i) { return {true, i, 0}; }
inline Number float_number(double d) { return {false, 0, d}; }

// The walk of one tree against RapidJSON's: the path to where it stands and the first mismatch.
class Check
{
public:
	explicit Check(NumberRule rule) : _rule(rule) {}

	bool ok() const { return _error.empty(); }
	// "<path>: <what differs>".
	const std::string &error() const { return _error; }

	bool fail(const std::string &what)
	{
		if (_error.empty())
			_error = (_path.empty() ? std::string("/") : _path) + ": " + what;
		return false;
	}

	// Steps into an element or a member for the length of a scope, for the path of a mismatch.
	struct Step
	{
		Step(Check &c, size_t index) : _c(c), _at(c._path.size()) { c._path += "/" + std::to_string(index); }
		Step(Check &c, std::string_view key) : _c(c), _at(c._path.size())
		{
			c._path += "/";
			c._path.append(key.data(), key.size());
		}
		~Step() { _c._path.resize(_at); }
		Check &_c;
		size_t _at;
	};

	bool null(const rapidjson::Value &want)
	{
		return want.IsNull() || fail("null where RapidJSON has " + kind(want));
	}

	bool boolean(const rapidjson::Value &want, bool got)
	{
		if (!want.IsBool())
			return fail(std::string(got ? "true" : "false") + " where RapidJSON has " + kind(want));
		return want.GetBool() == got ||
			fail(std::string(got ? "true" : "false") + " where RapidJSON has the other");
	}

	bool text(const rapidjson::Value &want, const char *got, size_t length)
	{
		if (!want.IsString())
			return fail("a text where RapidJSON has " + kind(want));
		if (std::string_view(got, length) != std::string_view(want.GetString(), want.GetStringLength()))
			return fail("text \"" + std::string(got, std::min<size_t>(length, 40)) +
				"\" where RapidJSON has \"" +
				std::string(want.GetString(), std::min<size_t>(want.GetStringLength(), 40)) + "\"");
		return true;
	}

	bool number(const rapidjson::Value &want, Number got)
	{
		if (!want.IsNumber())
			return fail("a number where RapidJSON has " + kind(want));
		const bool want_integer = want.IsInt64() || want.IsUint64();
		if (_rule.single && want_integer) {
			// The line keeps the low 32 bits of an integer's digits.
			const int64_t expected =
				int32_t(uint32_t(want.IsInt64() ? uint64_t(want.GetInt64()) : want.GetUint64()));
			if (!got.integer || got.i != expected)
				return fail(
					show(got) + " where RapidJSON's " + show(want) + " gives " + std::to_string(expected));
			return true;
		}
		const double expected = want.GetDouble();
		const double ulp = _rule.single ? float_ulp(expected) : double_ulp(expected);
		if (std::fabs(got.value() - expected) > _rule.ulps * ulp + _rule.printed)
			return fail(show(got) + " where RapidJSON has " + show(want));
		return true;
	}

	bool array(const rapidjson::Value &want, size_t size)
	{
		if (!want.IsArray())
			return fail("an array where RapidJSON has " + kind(want));
		return want.Size() == size ||
			fail(std::to_string(size) + " elements where RapidJSON has " + std::to_string(want.Size()));
	}

	// A row's array of `size` elements, compared with RapidJSON's in order; `same(i, wanted)`
	// compares the element i.
	template <class Same> bool elements(const rapidjson::Value &want, size_t size, Same same)
	{
		if (!array(want, size))
			return false;
		for (size_t i = 0; i < size; ++i) {
			const Step step(*this, i);
			if (!same(i, want[rapidjson::SizeType(i)]))
				return false;
		}
		return true;
	}

	// A row's object members (key, value), matched by key with RapidJSON's; `same(value, wanted)`
	// compares a pair of values.
	template <class Value, class Same>
	bool members(
		const rapidjson::Value &want, std::vector<std::pair<std::string_view, const Value *>> got, Same same)
	{
		if (!want.IsObject())
			return fail("an object where RapidJSON has " + kind(want));
		if (want.MemberCount() != got.size())
			return fail(std::to_string(got.size()) + " members where RapidJSON has " +
				std::to_string(want.MemberCount()));
		std::vector<std::pair<std::string_view, const rapidjson::Value *>> wanted;
		for (const auto &m : want.GetObject())
			wanted.push_back({std::string_view(m.name.GetString(), m.name.GetStringLength()), &m.value});
		// Stable, so that repeated keys pair in the order each side holds them.
		const auto by_key = [](const auto &a, const auto &b) { return a.first < b.first; };
		std::stable_sort(got.begin(), got.end(), by_key);
		std::stable_sort(wanted.begin(), wanted.end(), by_key);
		for (size_t i = 0; i < got.size(); ++i) {
			if (got[i].first != wanted[i].first)
				return fail("member \"" + std::string(got[i].first) + "\" where RapidJSON has \"" +
					std::string(wanted[i].first) + "\"");
			const Step step(*this, got[i].first);
			if (!same(*got[i].second, *wanted[i].second))
				return false;
		}
		return true;
	}

private:
	static double double_ulp(double x)
	{
		const double a = std::fabs(x);
		return std::nextafter(a, HUGE_VAL) - a;
	}
	static double float_ulp(double x)
	{
		const float a = std::fabs(float(x));
		return a >= FLT_MAX ? HUGE_VAL : double(std::nextafter(a, HUGE_VALF)) - double(a);
	}
	static std::string show(Number n)
	{
		if (n.integer)
			return std::to_string(n.i);
		char text[32];
		std::snprintf(text, sizeof text, "%.17g", n.d);
		return text;
	}
	static std::string show(const rapidjson::Value &v)
	{
		if (v.IsInt64())
			return std::to_string(v.GetInt64());
		if (v.IsUint64())
			return std::to_string(v.GetUint64());
		return show(float_number(v.GetDouble()));
	}
	static std::string kind(const rapidjson::Value &v)
	{
		switch (v.GetType()) {
		case rapidjson::kNullType: return "null";
		case rapidjson::kFalseType:
		case rapidjson::kTrueType: return "a boolean";
		case rapidjson::kNumberType: return "a number";
		case rapidjson::kStringType: return "a text";
		case rapidjson::kArrayType: return "an array";
		case rapidjson::kObjectType: return "an object";
		}
		return "something else";
	}

	NumberRule _rule;
	std::string _path;
	std::string _error;
};

// A tree RapidJSON read (a writer's text read back) against RapidJSON's tree of the document.
inline bool same_json(const rapidjson::Value &got, const rapidjson::Value &want, Check &c)
{
	switch (got.GetType()) {
	case rapidjson::kNullType: return c.null(want);
	case rapidjson::kFalseType: return c.boolean(want, false);
	case rapidjson::kTrueType: return c.boolean(want, true);
	case rapidjson::kNumberType:
		return c.number(want, got.IsInt64() ? integer_number(got.GetInt64()) : float_number(got.GetDouble()));
	case rapidjson::kStringType: return c.text(want, got.GetString(), got.GetStringLength());
	case rapidjson::kArrayType:
		return c.elements(want, got.Size(), [&](size_t i, const rapidjson::Value &w) {
			return same_json(got[rapidjson::SizeType(i)], w, c);
		});
	case rapidjson::kObjectType: {
		std::vector<std::pair<std::string_view, const rapidjson::Value *>> members;
		for (const auto &m : got.GetObject())
			members.push_back({std::string_view(m.name.GetString(), m.name.GetStringLength()), &m.value});
		return c.members(want, members,
			[&c](const rapidjson::Value &g, const rapidjson::Value &w) { return same_json(g, w, c); });
	}
	}
	return c.fail("a value of no JSON kind");
}

// Marks the row failed with the check's mismatch; true when there was none.
inline bool report(benchmark::State &state, const Check &c)
{
	if (!c.ok())
		state.SkipWithError(c.error().c_str());
	return c.ok();
}

// `text` with the control bytes it leaves raw inside strings written as \u00XX escapes, as JSON
// wants them; `raw` counts them.
inline std::string escape_raw_controls(std::string_view text, size_t &raw)
{
	static const char HEX[] = "0123456789abcdef";
	std::string out;
	out.reserve(text.size());
	raw = 0;
	bool quoted = false, escaped = false;
	for (const char c : text) {
		const unsigned char u = static_cast<unsigned char>(c);
		if (quoted && !escaped && u < 0x20) {
			out += "\\u00";
			out += HEX[u >> 4];
			out += HEX[u & 15];
			++raw;
			continue;
		}
		out += c;
		if (escaped)
			escaped = false;
		else if (quoted && c == '\\')
			escaped = true;
		else if (c == '"')
			quoted = !quoted;
	}
	return out;
}

// Checks a writer's JSON text of the row's document: read back by RapidJSON, it must hold the
// values RapidJSON reads back from its own text of the document's tree (both in full precision).
// A writer whose rule leaves control bytes raw in strings (`raw_controls`) has them escaped before
// the read, and counted as the row's "raw_controls" counter.
inline bool check_written_json(
	benchmark::State &state, std::string_view written, NumberRule rule, bool raw_controls = false)
{
	std::string escaped;
	if (raw_controls) {
		size_t raw = 0;
		escaped = escape_raw_controls(written, raw);
		written = escaped;
		state.counters["raw_controls"] = double(raw);
	}
	rapidjson::StringBuffer own;
	rapidjson::Writer<rapidjson::StringBuffer> writer(own);
	reference(int(state.range(0))).Accept(writer);
	rapidjson::Document want, got;
	want.Parse<rapidjson::kParseFullPrecisionFlag>(own.GetString(), own.GetSize());
	got.Parse<rapidjson::kParseFullPrecisionFlag>(written.data(), written.size());
	if (want.HasParseError() || got.HasParseError()) {
		const rapidjson::Document &bad = got.HasParseError() ? got : want;
		const std::string_view text =
			got.HasParseError() ? written : std::string_view(own.GetString(), own.GetSize());
		const size_t at = bad.GetErrorOffset();
		const std::string message = std::string("RapidJSON cannot read ") +
			(got.HasParseError() ? "the written JSON" : "its own JSON") + " (error " +
			std::to_string(int(bad.GetParseError())) + ") at byte " + std::to_string(at) + ": " +
			std::string(text.substr(at < 20 ? 0 : at - 20, 40));
		state.SkipWithError(message.c_str());
		return false;
	}
	Check c(rule);
	same_json(got, want, c);
	return report(state, c);
}

} // namespace bench_values
