#pragma once

// RapidJSON's DOM parse (in a loop and one-shot) and its writer on the shared documents: the
// contender every revision's configuration benchmark is measured against.

#include "c_heap.h"
#include "json_documents.h"
#include "parse_once.h"
#include "parse_rows.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

namespace bench_documents {

inline void BM_parse_rapidjson_dom(benchmark::State &state)
{
	parse_row(
		state,
		[](const std::string &text) {
			rapidjson::Document d;
			d.Parse(text.data(), text.size());
			benchmark::DoNotOptimize(d.HasParseError());
		},
		[] {});
}

// A program's one parse: the tree built in a fresh document and its pool, then destroyed.
inline void rapidjson_dom_pass(const char *text, size_t size)
{
	rapidjson::Document d;
	d.Parse(text, size);
	benchmark::DoNotOptimize(d.HasParseError());
}

const bench_once::Reader RAPIDJSON_ONCE = {"rapidjson", nullptr, rapidjson_dom_pass, nullptr};

inline void BM_parse_once_rapidjson_dom(benchmark::State &state)
{
	bench_once::run(state, RAPIDJSON_ONCE.name);
}

// The child's side of the one-shot rows (bench_once::child) with the line's reader and RapidJSON's.
inline bool parse_once_child(int argc, char **argv, const bench_once::Reader &line, int &status)
{
	const bench_once::Reader readers[] = {line, RAPIDJSON_ONCE};
	return bench_once::child(argc, argv, readers, 2, status);
}

inline void BM_write_rapidjson(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	rapidjson::Document d;
	d.Parse(text.data(), text.size());
	size_t bytes = 0;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		rapidjson::StringBuffer out;
		rapidjson::Writer<rapidjson::StringBuffer> w(out);
		d.Accept(w);
		bytes = out.GetSize();
		benchmark::DoNotOptimize(out.GetString());
	}
	faults.show(state);
	set_document_bytes(state, bytes);
}

} // namespace bench_documents
