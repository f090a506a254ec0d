#pragma once

// RapidJSON's DOM parse and its writer on the shared documents: the contender every revision's
// configuration benchmark is measured against.

#include "c_heap.h"
#include "json_documents.h"
#include "parse_digest.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

namespace bench_documents {

inline void set_document_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.SetLabel(NAMES[state.range(0)]);
}

// Shows the digest every reader's row is checked against.
inline void BM_parse_rapidjson_dom(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	show_digest(state, reference_digest(int(state.range(0))));
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		rapidjson::Document d;
		d.Parse(text.data(), text.size());
		benchmark::DoNotOptimize(d.HasParseError());
	}
	faults.show(state);
	set_document_bytes(state, text.size());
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
