#pragma once

// What a parse row parsed, checked outside its timed loop: the count of values and of numbers, a
// hash of the tree's shape, keys and texts (members in any order, as the revisions' objects keep
// them in different orders), and a hash of the numbers as the reader holds them. The counts and
// the shape are checked against RapidJSON's DOM of the same document; the numbers' hash against
// the same reader's parse into another allocator (each revision rounds numbers its own way).
// Each revision's benchmark walks its own tree with these helpers. Names no foundation revision.

#include "json_documents.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace bench_documents {

struct Digest
{
	uint64_t values = 0;
	uint64_t numbers = 0;
	uint64_t shape = 0;
	uint64_t number_bits = 0;
};

inline uint64_t mix(uint64_t h, uint64_t v)
{
	h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
	h ^= h >> 31;
	h *= 0xbf58476d1ce4e5b9ull;
	return h ^ (h >> 29);
}

inline uint64_t text_hash(const char *text, size_t length)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < length; ++i)
		h = (h ^ uint8_t(text[i])) * 0x100000001b3ull;
	return mix(h, length);
}

// Seeds of the node kinds; a number's place counts in the shape, its value does not.
enum class Node : uint64_t
{
	NIL = 1,
	FALSE_ = 2,
	TRUE_ = 3,
	NUMBER = 4,
	STRING = 5,
	ARRAY = 6,
	OBJECT = 7,
};

inline uint64_t node_seed(Node n) { return mix(0, uint64_t(n)); }

inline uint64_t number_node(Digest &d, double value)
{
	uint64_t bits;
	std::memcpy(&bits, &value, sizeof bits);
	++d.numbers;
	d.number_bits += mix(0x51ed27, bits);
	return node_seed(Node::NUMBER);
}

inline uint64_t string_node(const char *text, size_t length)
{
	return mix(node_seed(Node::STRING), text_hash(text, length));
}

// Folds an array's element in order.
inline uint64_t array_step(uint64_t h, uint64_t element) { return mix(h, element); }

// Adds an object's member; members add up in any order.
inline uint64_t object_step(uint64_t h, const char *key, size_t length, uint64_t value)
{
	return h + mix(text_hash(key, length), value);
}

inline uint64_t rapidjson_node(const rapidjson::Value &v, Digest &d)
{
	++d.values;
	switch (v.GetType()) {
	case rapidjson::kNullType: return node_seed(Node::NIL);
	case rapidjson::kFalseType: return node_seed(Node::FALSE_);
	case rapidjson::kTrueType: return node_seed(Node::TRUE_);
	case rapidjson::kNumberType: return number_node(d, v.GetDouble());
	case rapidjson::kStringType: return string_node(v.GetString(), v.GetStringLength());
	case rapidjson::kArrayType: {
		uint64_t h = node_seed(Node::ARRAY);
		for (const rapidjson::Value &e : v.GetArray())
			h = array_step(h, rapidjson_node(e, d));
		return h;
	}
	case rapidjson::kObjectType: {
		uint64_t h = node_seed(Node::OBJECT);
		for (const auto &m : v.GetObject())
			h = object_step(h, m.name.GetString(), m.name.GetStringLength(), rapidjson_node(m.value, d));
		return h;
	}
	}
	return 0;
}

inline Digest rapidjson_digest(const rapidjson::Value &root)
{
	Digest d;
	d.shape = rapidjson_node(root, d);
	return d;
}

// RapidJSON's digest of a document, made once.
inline const Digest &reference_digest(int which)
{
	static Digest digests[3];
	static bool made[3];
	if (!made[which]) {
		const std::string &text = document(which);
		rapidjson::Document doc;
		doc.Parse(text.data(), text.size());
		digests[which] = rapidjson_digest(doc);
		made[which] = true;
	}
	return digests[which];
}

inline void show_digest(benchmark::State &state, const Digest &d)
{
	state.counters["values"] = double(d.values);
	// 32 bits, which a counter shows exactly.
	state.counters["checksum"] = double(uint32_t(mix(d.shape, d.number_bits) >> 32));
}

// Checks a reader's digest of the row's document against RapidJSON's (counts and shape) and, when
// given, against the same reader's parse into another allocator (everything); marks the row
// failed on a mismatch. True when it matched.
inline bool check_digest(benchmark::State &state, const Digest &got, const Digest *same_reader = nullptr)
{
	show_digest(state, got);
	const Digest &want = reference_digest(int(state.range(0)));
	if (got.values != want.values || got.numbers != want.numbers) {
		const std::string message = "parsed " + std::to_string(got.values) + " values (" +
			std::to_string(got.numbers) + " numbers) where RapidJSON has " + std::to_string(want.values) +
			" (" + std::to_string(want.numbers) + ")";
		state.SkipWithError(message.c_str());
		return false;
	}
	if (got.shape != want.shape) {
		state.SkipWithError("keys, texts or literals differ from RapidJSON's");
		return false;
	}
	if (same_reader && got.number_bits != same_reader->number_bits) {
		state.SkipWithError("numbers differ from the same reader's parse on the C heap");
		return false;
	}
	return true;
}

// Checks, after the timed loop (so as not to change what the C heap holds for it), what a reader
// makes of the row's document in `a`: `parse(which, allocator, error)` parses document `which`
// into `allocator` and gives its digest, or sets `error`. A row not `plain` also has its numbers
// compared with a parse into a fresh `Heap` (the C heap). A mismatch or an error marks the row
// failed.
template <class Heap, class Allocator, class Parse>
void check_parse(benchmark::State &state, Allocator &a, bool plain, Parse parse)
{
	const char *error = nullptr;
	const Digest got = parse(int(state.range(0)), a, error);
	if (error) {
		state.SkipWithError(error);
		return;
	}
	if (plain) {
		check_digest(state, got);
		return;
	}
	Heap heap;
	const Digest on_heap = parse(int(state.range(0)), heap, error);
	check_digest(state, got, &on_heap);
}

} // namespace bench_documents
