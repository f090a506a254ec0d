#pragma once

// The floor of a text exporter, the same for every exporter benchmark: the numbers of its file, in
// file order and in the file's form, printed each followed by a space into one reused block the
// size of an output buffer's block. An exporter that writes its text in blocks pays this and the
// walk of its host; the floor pays neither fresh pages nor a growing text, and holds no
// pre-filled buffer. Names no foundation revision.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench_floor {

// How the file prints a float (widened to double) and an int.
enum class Form
{
	G6, // std::to_chars, six significant digits ("%g")
	G17, // std::to_chars, 17 significant digits ("%.17g")
	PRINTF_G6, // snprintf "%g" and "%i"
	PRINTF_G17, // snprintf "%.17g" and "%i"
};

// The numbers of one file, in file order: its floats, then its ints.
struct Numbers
{
	std::vector<float> floats;
	std::vector<int32_t> ints;
};

const size_t BLOCK = 64 * 1024;
// Room a number's text never exceeds.
const size_t NUMBER_ROOM = 32;

// One print of every number into `block`; the bytes printed.
inline uint64_t print_numbers(const Numbers &numbers, Form form, std::vector<char> &block)
{
	uint64_t bytes = 0;
	char *start = block.data();
	char *at = start;
	char *const end = start + block.size();
	auto room = [&] {
		if (size_t(end - at) < NUMBER_ROOM + 1) {
			bytes += uint64_t(at - start);
			benchmark::DoNotOptimize(start);
			at = start;
		}
	};
	for (float f : numbers.floats) {
		room();
		const double d = double(f);
		switch (form) {
		case Form::G6: at = std::to_chars(at, at + NUMBER_ROOM, d, std::chars_format::general, 6).ptr; break;
		case Form::G17:
			at = std::to_chars(at, at + NUMBER_ROOM, d, std::chars_format::general, 17).ptr;
			break;
		case Form::PRINTF_G6: at += std::snprintf(at, NUMBER_ROOM, "%g", d); break;
		case Form::PRINTF_G17: at += std::snprintf(at, NUMBER_ROOM, "%.17g", d); break;
		}
		*at++ = ' ';
	}
	const bool printf_form = form == Form::PRINTF_G6 || form == Form::PRINTF_G17;
	for (int32_t i : numbers.ints) {
		room();
		if (printf_form)
			at += std::snprintf(at, NUMBER_ROOM, "%i", i);
		else
			at = std::to_chars(at, at + NUMBER_ROOM, i).ptr;
		*at++ = ' ';
	}
	return bytes + uint64_t(at - start);
}

// The floor's timed loop; counters: MB printed and the count of numbers.
inline void run(benchmark::State &state, const Numbers &numbers, Form form)
{
	std::vector<char> block(BLOCK);
	uint64_t bytes = 0;
	for (auto _ : state)
		bytes = print_numbers(numbers, form, block);
	state.counters["MB"] = double(bytes) / 1e6;
	state.counters["numbers"] = double(numbers.floats.size() + numbers.ints.size());
}

} // namespace bench_floor
