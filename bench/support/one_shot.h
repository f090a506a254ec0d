#pragma once

// One parse and teardown of a shared document in a fresh process, as a program that loads its
// config meets the reader: the line's reader on its default allocator or on the plain C heap, or
// RapidJSON's DOM. The work sits in the functions one_shot_reader and one_shot_rapidjson, so
// `valgrind --tool=callgrind --toggle-collect=one_shot_*` counts the instructions of it alone
// (scripts/bench-reader-instructions does that for every line). Names no foundation revision;
// each line's program (bench/reader_one_shot/<revision>) defines one_shot_reader.

#include "json_documents.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <string>

enum class OneShotHeap
{
	DEFAULT_ALLOCATOR,
	C_HEAP,
};

// The line's parse into `heap`, and the teardown of the tree: true when it parsed.
extern "C" bool one_shot_reader(const char *text, size_t size, OneShotHeap heap);

extern "C" __attribute__((noinline)) inline bool one_shot_rapidjson(const char *text, size_t size)
{
	rapidjson::Document d;
	d.Parse(text, size);
	return !d.HasParseError();
}

namespace one_shot {

inline int usage(const char *program, FILE *to)
{
	std::fprintf(to,
		"usage: %s DOCUMENT CONTENDER\n"
		"  DOCUMENT:  canada, citm or twitter (the configuration benchmarks' documents)\n"
		"  CONTENDER: default (the line's reader on its default allocator), c_heap (the reader on a\n"
		"             plain malloc allocator) or rapidjson (RapidJSON's DOM)\n"
		"Parses the document once and tears the result down; exits 0 when it parsed.\n",
		program);
	return to == stdout ? 0 : 2;
}

// `init` and `shutdown` bracket the run as the line's programs do.
inline int main(int argc, char **argv, void (*init)(), void (*shutdown)())
{
	if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
		return usage(argv[0], stdout);
	if (argc != 3)
		return usage(argv[0], stderr);
	int which = -1;
	for (int i = 0; i < 3; ++i)
		if (std::strcmp(argv[1], bench_documents::NAMES[i]) == 0)
			which = i;
	const std::string contender = argv[2];
	if (which < 0 || (contender != "default" && contender != "c_heap" && contender != "rapidjson"))
		return usage(argv[0], stderr);
	const std::string &text = bench_documents::document(which);
	init();
	bool parsed;
	if (contender == "rapidjson")
		parsed = one_shot_rapidjson(text.data(), text.size());
	else
		parsed = one_shot_reader(text.data(), text.size(),
			contender == "default" ? OneShotHeap::DEFAULT_ALLOCATOR : OneShotHeap::C_HEAP);
	shutdown();
	if (!parsed)
		std::fprintf(stderr, "%s: %s did not parse %s\n", argv[0], contender.c_str(), argv[1]);
	return parsed ? 0 : 1;
}

} // namespace one_shot
