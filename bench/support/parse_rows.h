#pragma once

// The loop of a parse row on the shared documents, the same for every reader of every revision:
// range(0) is the document, each pass parses it once, and the row shows its page faults per pass,
// its bytes and the document's name. Names no foundation revision.

#include "c_heap.h"
#include "json_documents.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace bench_documents {

inline void set_document_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.SetLabel(NAMES[state.range(0)]);
}

// A parse row: `parse(text)` parses the document and tears the tree down, timed; `check()` runs
// once after the timed loop (a row with nothing to check passes a no-op).
template <class Parse, class Check> void parse_row(benchmark::State &state, Parse parse, Check check)
{
	const std::string &text = document(int(state.range(0)));
	const bench_heap::PageFaults faults;
	for (auto _ : state)
		parse(text);
	faults.show(state);
	check();
	set_document_bytes(state, text.size());
}

} // namespace bench_documents
