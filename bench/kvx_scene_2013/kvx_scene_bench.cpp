// The 2013 scene database's file form on a 1000 x 1000 vertex grid (positions, normals, one uv set,
// one index list per stream over two triangles a cell, one material):
//  - BM_write_big_mesh: database -> SJSON text made straight from the database (write_scene_text,
//    as the export writes its file) to a destination that keeps nothing, against BM_print_floor,
//    the file's numbers printed with std::to_chars into one reused block (bench/support's floor:
//    floats with six significant digits, integers in decimal). The ratio of the two is the
//    writer's cost over printing its numbers.
//  - BM_write_tree_then_text_big_mesh: the value-tree form of the same text (write_scene_database,
//    then generate_simplified_json handing the text on in blocks), which the export used before;
//    BM_write_tree_big_mesh, the database -> value tree step alone; BM_write_text_big_mesh, the
//    value tree -> text step alone; BM_write_whole_text_big_mesh, that step into one growing text.
//  - BM_read_big_mesh: that text -> value tree -> database (the SJSON parser, then
//    read_scene_database), and BM_read_tree_big_mesh, the reader alone on the parsed tree, against
//    BM_scan_floor, the numbers' text scanned back with std::from_chars.
//  - BM_write_many_nodes/N and BM_read_many_nodes/N: N nodes, a tenth of them roots with nine
//    children each, through the tree writer and the reader, and BM_stream_many_nodes/N through the
//    text writer; the counter per_node should stay flat.
// The counter bytes is the size of the text; fresh_bytes_per_byte, the memory the writer took
// fresh from the allocator per byte of text.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "kvx_scene/read_scene_database.h"
#include "kvx_scene/scene_database.h"
#include "kvx_scene/write_scene_database.h"
#include "kvx_scene/write_scene_text.h"

#include "../support/fresh_memory.h"
#include "../support/number_floor.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

constexpr uint32_t SIDE = 1000;

Allocator &allocator()
{
	static bool started = (memory_globals::init(), true);
	(void)started;
	return *memory_globals::default_allocator();
}

void add_stream(Geometry &g, const char *name, ChannelType type, const std::vector<float> &numbers)
{
	g.streams.resize(g.streams.size() + 1);
	Stream &s = g.streams.back();
	s.channels.resize(1);
	s.channels[0].name = name;
	s.channels[0].type = type;
	s.stride = channel_type_size(type);
	s.size = uint32_t(numbers.size() / channel_type_floats(type));
	s.data.resize(s.size * s.stride);
	std::memcpy(s.data.begin(), numbers.data(), s.data.size());
}

// The grid's numbers, the way the export lays them out.
struct Grid
{
	std::vector<float> positions, normals, uvs;
	std::vector<unsigned> indices;

	Grid()
	{
		for (uint32_t y = 0; y < SIDE; ++y) {
			for (uint32_t x = 0; x < SIDE; ++x) {
				positions.insert(positions.end(), {x * 0.0137f, 0.25f * float((x * y) % 7), y * -0.0291f});
				normals.insert(normals.end(), {0.0f, 0.9805807f, 0.19611613f});
				uvs.insert(uvs.end(), {x / float(SIDE - 1), y / float(SIDE - 1)});
			}
		}
		for (uint32_t y = 0; y + 1 < SIDE; ++y) {
			for (uint32_t x = 0; x + 1 < SIDE; ++x) {
				const unsigned v = y * SIDE + x;
				indices.insert(indices.end(), {v, v + 1, v + SIDE, v + 1, v + SIDE + 1, v + SIDE});
			}
		}
	}
};

const Grid &grid()
{
	static const Grid g;
	return g;
}

void fill(SceneDatabase &db)
{
	const Grid &data = grid();
	Node &node = find_or_make_node(db, "grid");
	for (uint32_t i = 0; i < 16; ++i)
		node.local[i] = i % 5 == 0 ? 1.0f : 0.0f;
	node.geometries.resize(1);
	node.geometries[0] = "grid";
	db.root_names.resize(1);
	db.root_names[0] = "grid";
	Geometry &g = find_or_make_geometry(db, "grid");
	add_stream(g, "POSITION", CT_FLOAT3, data.positions);
	add_stream(g, "NORMAL", CT_FLOAT3, data.normals);
	add_stream(g, "TEXCOORD", CT_FLOAT2, data.uvs);
	g.indices.size = uint32_t(data.indices.size());
	g.indices.streams.resize(3);
	for (Vector<unsigned> &list : g.indices.streams) {
		list.set_capacity(uint32_t(data.indices.size()));
		for (unsigned i : data.indices)
			list.push_back(i);
	}
	g.materials.resize(1);
	g.materials[0].name = "lambert1";
	for (uint32_t t = 0; t < data.indices.size() / 3; ++t)
		g.materials[0].primitives.push_back(t);
	db.source_path = "scenes/grid.mb";
}

std::string big_mesh_text()
{
	SceneDatabase db(allocator());
	fill(db);
	DynamicConfigValue root(allocator());
	write_scene_database(db, root);
	StringStream text(allocator());
	generate_simplified_json(root, text, false);
	return std::string(text.begin(), text.size());
}

const std::string &text_once()
{
	static const std::string text = big_mesh_text();
	return text;
}

// A destination that counts the bytes and keeps none, through a window the size of a file's.
class CountingOutput : public OutputBuffer
{
public:
	CountingOutput() : OutputBuffer(0), _window(64 * 1024)
	{
		reset(_window.data(), uint32_t(_window.size()), 0);
	}
	void flush() override
	{
		benchmark::DoNotOptimize(_window.data());
		bytes += uint64_t(cursor() - _window.data());
		set_window_offset(0);
	}
	uint64_t bytes = 0;

private:
	std::vector<uint8_t> _window;
};

void BM_write_big_mesh(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill(db);
	uint64_t bytes = 0;
	long long fresh = 0;
	for (auto _ : state) {
		bench_memory::FreshMemory memory;
		CountingOutput output;
		write_scene_text(db, output);
		output.flush();
		bytes = output.bytes;
		fresh = memory.bytes();
	}
	state.counters["bytes"] = double(bytes);
	state.counters["fresh_bytes_per_byte"] = double(fresh) / double(bytes);
}

void BM_write_tree_then_text_big_mesh(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill(db);
	uint64_t bytes = 0;
	long long fresh = 0;
	for (auto _ : state) {
		bench_memory::FreshMemory memory;
		DynamicConfigValue root(allocator());
		write_scene_database(db, root);
		CountingOutput output;
		generate_simplified_json(root, output, false, allocator());
		output.flush();
		bytes = output.bytes;
		fresh = memory.bytes();
	}
	state.counters["bytes"] = double(bytes);
	state.counters["fresh_bytes_per_byte"] = double(fresh) / double(bytes);
}

void BM_write_text_big_mesh(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill(db);
	DynamicConfigValue root(allocator());
	write_scene_database(db, root);
	uint64_t bytes = 0;
	for (auto _ : state) {
		CountingOutput output;
		generate_simplified_json(root, output, false, allocator());
		output.flush();
		bytes = output.bytes;
	}
	state.counters["bytes"] = double(bytes);
}

void BM_write_whole_text_big_mesh(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill(db);
	DynamicConfigValue root(allocator());
	write_scene_database(db, root);
	size_t bytes = 0;
	for (auto _ : state) {
		StringStream text(allocator());
		generate_simplified_json(root, text, false);
		bytes = text.size();
	}
	state.counters["bytes"] = double(bytes);
}

void BM_write_tree_big_mesh(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill(db);
	for (auto _ : state) {
		DynamicConfigValue root(allocator());
		write_scene_database(db, root);
		benchmark::DoNotOptimize(root.kind());
	}
}

void BM_read_big_mesh(benchmark::State &state)
{
	const std::string &text = text_once();
	for (auto _ : state) {
		DynamicConfigValue root(allocator());
		parse_simplified_json(text.data(), uint32_t(text.size()), root);
		SceneDatabase db(allocator());
		read_scene_database(db, root);
		benchmark::DoNotOptimize(db.geometries.size());
	}
	state.counters["bytes"] = double(text.size());
}

void BM_read_tree_big_mesh(benchmark::State &state)
{
	const std::string &text = text_once();
	DynamicConfigValue root(allocator());
	parse_simplified_json(text.data(), uint32_t(text.size()), root);
	for (auto _ : state) {
		SceneDatabase db(allocator());
		read_scene_database(db, root);
		benchmark::DoNotOptimize(db.geometries.size());
	}
}

// The floor's text: every number of the file, blank-separated, printed into `buffer`; its length.
size_t print_numbers(std::string &buffer)
{
	const Grid &data = grid();
	char *at = &buffer[0];
	char *end = at + buffer.size();
	auto number = [&](float v) {
		at = std::to_chars(at, end, double(v), std::chars_format::general, 6).ptr;
		*at++ = ' ';
	};
	auto integer = [&](unsigned v) {
		at = std::to_chars(at, end, int32_t(v)).ptr;
		*at++ = ' ';
	};
	for (const std::vector<float> *numbers : {&data.positions, &data.normals, &data.uvs}) {
		for (float v : *numbers)
			number(v);
	}
	for (int list = 0; list < 3; ++list) {
		for (unsigned i : data.indices)
			integer(i);
	}
	for (unsigned t = 0; t < data.indices.size() / 3; ++t)
		integer(t);
	return size_t(at - buffer.data());
}

std::string floor_text()
{
	std::string text(size_t(300) << 20, '\0');
	text.resize(print_numbers(text));
	return text;
}

// The file's numbers in file order: the node's matrix, the index lists, the material's triangles,
// then the streams' floats (the floor prints floats before ints; the order costs nothing).
bench_floor::Numbers grid_numbers()
{
	const Grid &data = grid();
	bench_floor::Numbers n;
	for (uint32_t i = 0; i < 16; ++i)
		n.floats.push_back(i % 5 == 0 ? 1.0f : 0.0f);
	for (const std::vector<float> *numbers : {&data.positions, &data.normals, &data.uvs})
		n.floats.insert(n.floats.end(), numbers->begin(), numbers->end());
	n.ints.push_back(int32_t(data.indices.size()));
	for (int list = 0; list < 3; ++list) {
		for (unsigned i : data.indices)
			n.ints.push_back(int32_t(i));
	}
	for (unsigned t = 0; t < data.indices.size() / 3; ++t)
		n.ints.push_back(int32_t(t));
	for (const std::vector<float> *numbers : {&data.positions, &data.normals, &data.uvs})
		n.ints.push_back(int32_t(numbers->size()));
	return n;
}

void BM_print_floor(benchmark::State &state)
{
	bench_floor::run(state, grid_numbers(), bench_floor::Form::G6);
}

void BM_scan_floor(benchmark::State &state)
{
	const std::string text = floor_text();
	for (auto _ : state) {
		const char *at = text.data();
		const char *end = at + text.size();
		double sum = 0;
		while (at < end) {
			float v = 0;
			at = std::from_chars(at, end, v).ptr + 1;
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.counters["bytes"] = double(text.size());
}

void fill_nodes(SceneDatabase &db, uint32_t count)
{
	char name[32], parent[32];
	for (uint32_t i = 0; i < count; ++i) {
		std::snprintf(name, sizeof name, "node_%u", i);
		std::snprintf(parent, sizeof parent, "node_%u", i - i % 10);
		Node &node = find_or_make_node(db, name);
		for (uint32_t k = 0; k < 16; ++k)
			node.local[k] = float(i + k);
		if (i % 10 == 0) {
			db.root_names.resize(db.root_names.size() + 1);
			db.root_names.back() = name;
			continue;
		}
		node.parent = parent;
		Node &up = find_or_make_node(db, parent);
		up.children.resize(up.children.size() + 1);
		up.children.back() = name;
	}
}

void BM_write_many_nodes(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill_nodes(db, uint32_t(state.range(0)));
	for (auto _ : state) {
		DynamicConfigValue root(allocator());
		write_scene_database(db, root);
		benchmark::DoNotOptimize(root.kind());
	}
	state.counters["per_node"] = benchmark::Counter(
		double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_stream_many_nodes(benchmark::State &state)
{
	SceneDatabase db(allocator());
	fill_nodes(db, uint32_t(state.range(0)));
	for (auto _ : state) {
		CountingOutput output;
		write_scene_text(db, output);
		output.flush();
		benchmark::DoNotOptimize(output.bytes);
	}
	state.counters["per_node"] = benchmark::Counter(
		double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_read_many_nodes(benchmark::State &state)
{
	SceneDatabase written(allocator());
	fill_nodes(written, uint32_t(state.range(0)));
	DynamicConfigValue root(allocator());
	write_scene_database(written, root);
	for (auto _ : state) {
		SceneDatabase db(allocator());
		read_scene_database(db, root);
		benchmark::DoNotOptimize(db.nodes.size());
	}
	state.counters["per_node"] = benchmark::Counter(
		double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_write_many_nodes)
	->Arg(1000)
	->Arg(10000)
	->Arg(100000)
	->Arg(1000000)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_many_nodes)
	->Arg(1000)
	->Arg(10000)
	->Arg(100000)
	->Arg(1000000)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_many_nodes)
	->Arg(1000)
	->Arg(10000)
	->Arg(100000)
	->Arg(1000000)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_tree_then_text_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_tree_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_text_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_write_whole_text_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_print_floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_read_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_read_tree_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_scan_floor)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
