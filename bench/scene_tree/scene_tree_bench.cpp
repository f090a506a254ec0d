// From a scene database to the bytes of its .kvx file, for a 1M-vertex skinned mesh (POSITION,
// NORMAL, two TEXCOORD sets, BLENDWEIGHTS and BLENDINDICES), against the floor of printing the same
// numbers with std::to_chars into one buffer. Also the writer on scenes of 1k to 50k nodes, flat
// and in chains, whose time per node should not grow with the node count.
//
// Counters: ns_per_number and peak_bytes_per_number (the most the writer's allocator held at once,
// tree and text together, over the numbers printed; the database itself is not counted).

#include "scene_tree/scene_file.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gorvane;
using namespace scene_tree_sdk;

namespace {

// The C heap for the database.
class HeapSdkAllocator : public IAllocator
{
public:
	void *allocate(uint64_t size, uint32_t) override { return malloc(size ? size : 1); }
	void *reallocate(void *p, uint64_t, uint64_t new_size, uint32_t) override
	{
		return realloc(p, new_size ? new_size : 1);
	}
	void deallocate(void *p, uint64_t) override { free(p); }
};

// The tree and the text come from a bump arena over large malloc'd blocks that are kept from one
// run to the next (rewind()), so the numbers measure the writer rather than the C heap's bin upkeep
// (glibc's large bins make a 50k-node tree several times slower per node than a 1k-node one), the
// foundation heap's fills of fresh and freed blocks, or this machine's costly first touch of a
// page. It counts the most it held at once.
class PeakAllocator : public Allocator
{
public:
	~PeakAllocator() override
	{
		for (const Block &b : _blocks)
			free(b.start);
	}

	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		const uint64_t a = align < 16 ? 16 : align;
		// Each allocation keeps its size in the 8 bytes before it.
		const uint64_t need = size + sizeof(uint64_t) + a;
		while (_current < _blocks.size() &&
			round_up(_used + sizeof(uint64_t), a) + size > _blocks[_current].size) {
			++_current;
			_used = 0;
		}
		if (_current == _blocks.size()) {
			const uint64_t bytes = need > BLOCK ? need : BLOCK;
			_blocks.push_back(Block{static_cast<char *>(malloc(bytes)), bytes});
			_used = 0;
		}
		const uint64_t at = round_up(_used + sizeof(uint64_t), a);
		char *p = _blocks[_current].start + at;
		std::memcpy(p - sizeof(uint64_t), &size, sizeof size);
		_used = at + size;
		_live += size;
		if (_live > _peak)
			_peak = _live;
		// Unfilled: AllocationResult's constructor would write 0x66 over the block.
		AllocationResult r;
		r.p = p;
		r.size = size;
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		const uint64_t n = allocated_size(p);
		_live -= n;
		return n;
	}
	uint64_t allocated_size(void *p) override
	{
		uint64_t n = 0;
		if (p)
			std::memcpy(&n, static_cast<char *>(p) - sizeof(uint64_t), sizeof n);
		return n;
	}

	// Starts again at the first block; everything handed out must be given back already.
	void rewind()
	{
		_current = 0;
		_used = 0;
		_peak = _live;
	}
	uint64_t peak() const { return _peak; }

private:
	struct Block
	{
		char *start;
		uint64_t size;
	};
	static constexpr uint64_t BLOCK = 64 << 20;

	static uint64_t round_up(uint64_t x, uint64_t a) { return (x + a - 1) & ~(a - 1); }

	std::vector<Block> _blocks;
	size_t _current = 0;
	uint64_t _used = 0;
	uint64_t _live = 0;
	uint64_t _peak = 0;
};

const uint32_t VERTICES = 1000000;

struct StreamShape
{
	const char *name;
	uint32_t index;
	ChannelType type;
	uint32_t floats;
};

const StreamShape SKINNED_MESH[] = {
	{"POSITION", 0, CT_FLOAT3, 3},
	{"NORMAL", 0, CT_FLOAT3, 3},
	{"TEXCOORD", 0, CT_FLOAT2, 2},
	{"TEXCOORD", 1, CT_FLOAT2, 2},
	{"BLENDWEIGHTS", 0, CT_FLOAT4, 4},
	{"BLENDINDICES", 0, CT_FLOAT4, 4},
};

// Values shaped like a real mesh: positions in metres, unit normals, uvs in [0, 1], weights that sum
// to one, small joint numbers.
float vertex_value(const StreamShape &s, uint32_t v, uint32_t c)
{
	const float t = float(v) * 0.000731f + float(c);
	if (std::strcmp(s.name, "BLENDINDICES") == 0)
		return float((v + c * 7) % 60);
	if (std::strcmp(s.name, "BLENDWEIGHTS") == 0)
		return c == 0 ? 0.625f : 0.125f;
	if (std::strcmp(s.name, "TEXCOORD") == 0)
		return float((v * 37 + c * 11) % 4096) / 4096.0f;
	return 1.7f * __builtin_sinf(t) - 0.3f * float(c);
}

struct SkinnedMeshScene
{
	HeapSdkAllocator sdk;
	SceneDatabase db{&sdk};
	uint64_t numbers = 0;

	SkinnedMeshScene()
	{
		db.source_path.assign("/scenes/skinned.tsy");
		Node &node = db.nodes.emplace_back();
		node.name.assign("body");
		node.local[0] = node.local[5] = node.local[10] = node.local[15] = 1.0f;
		node.geometries.push_back("body");
		db.root_nodes.push_back("body");
		Geometry &g = db.geometries.emplace_back();
		g.name.assign("body");
		g.skin.assign("body");
		for (const StreamShape &s : SKINNED_MESH) {
			float *f = add_stream<float>(g, s.name, s.index, s.type, VERTICES);
			for (uint32_t v = 0; v < VERTICES; ++v) {
				for (uint32_t c = 0; c < s.floats; ++c)
					f[v * s.floats + c] = vertex_value(s, v, c);
			}
			numbers += uint64_t(VERTICES) * s.floats;
		}
	}
};

SkinnedMeshScene &skinned_mesh()
{
	static SkinnedMeshScene scene;
	return scene;
}

std::string scratch_path(const char *name)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid()) + ".kvx";
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds spent in each stage of a save.
struct Stages
{
	double tree = 0, text = 0, disk = 0;
	uint64_t bytes = 0;
};

// Database -> tree -> SJSON text -> file, as an exporter saves.
const char *save(
	const SceneDatabase &db, Allocator &a, IWritableFileSystem &fs, const std::string &path, Stages &t)
{
	auto t0 = std::chrono::steady_clock::now();
	DynamicConfigValue root(a);
	write_scene_database(db, root);
	t.tree += seconds_since(t0);
	auto t1 = std::chrono::steady_clock::now();
	StringStream out(a);
	generate_simplified_json(root, out, false);
	t.text += seconds_since(t1);
	auto t2 = std::chrono::steady_clock::now();
	const char *failure = write_scene_file(fs, path.c_str(), out.c_str(), out.size(), a);
	t.disk += seconds_since(t2);
	t.bytes = out.size();
	return failure;
}

void set_number_counters(benchmark::State &state, uint64_t numbers)
{
	const double n = double(numbers) * double(state.iterations());
	state.counters["numbers"] = double(numbers);
	state.counters["ns_per_number"] =
		benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument 0: warm, the memory of an earlier run is used again (the writer's own cost). Argument 1:
// cold, every run takes fresh memory from the system, as the single save of an export does; on
// this machine a page's first touch costs microseconds.
void BM_kvx_skinned_mesh_to_file(benchmark::State &state)
{
	const bool cold = state.range(0) == 1;
	SkinnedMeshScene &scene = skinned_mesh();
	FileSystem fs("");
	const std::string path = scratch_path("bench_skinned");
	Stages t;
	uint64_t peak = 0;
	PeakAllocator warm;
	if (!cold)
		save(scene.db, warm, fs, path, t);
	t = Stages();
	for (auto _ : state) {
		PeakAllocator fresh;
		PeakAllocator &a = cold ? fresh : warm;
		a.rewind();
		if (const char *failure = save(scene.db, a, fs, path, t))
			state.SkipWithError(failure);
		peak = a.peak();
	}
	unlink(path.c_str());
	set_number_counters(state, scene.numbers);
	const double n = double(scene.numbers) * double(state.iterations());
	state.counters["tree_ns_per_number"] = t.tree * 1e9 / n;
	state.counters["text_ns_per_number"] = t.text * 1e9 / n;
	state.counters["disk_ns_per_number"] = t.disk * 1e9 / n;
	state.counters["peak_bytes_per_number"] = double(peak) / double(scene.numbers);
	state.counters["file_bytes"] = double(t.bytes);
}

// The floor: the same numbers, in the same order and form ("%.17g"), printed with std::to_chars
// into one buffer sized up front (warm: touched before; cold: fresh from the system every run).
void BM_to_chars_floor(benchmark::State &state)
{
	const bool cold = state.range(0) == 1;
	SkinnedMeshScene &scene = skinned_mesh();
	const Geometry &g = scene.db.geometries[0];
	const size_t size = scene.numbers * 26;
	uint64_t bytes = 0;
	std::vector<char> warm(cold ? 0 : size);
	for (auto _ : state) {
		std::unique_ptr<char[]> fresh(cold ? new char[size] : nullptr);
		char *const buffer = cold ? fresh.get() : warm.data();
		char *at = buffer;
		char *const end = buffer + size;
		for (const Stream &s : g.streams) {
			const float *f = reinterpret_cast<const float *>(s.data.begin());
			const uint32_t count = s.data.size() / sizeof(float);
			for (uint32_t i = 0; i < count; ++i) {
				at = std::to_chars(at, end, double(f[i]), std::chars_format::general, 17).ptr;
				*at++ = ' ';
			}
		}
		bytes = uint64_t(at - buffer);
		benchmark::DoNotOptimize(buffer);
		benchmark::ClobberMemory();
	}
	set_number_counters(state, scene.numbers);
	state.counters["peak_bytes_per_number"] = 26.0;
	state.counters["text_bytes"] = double(bytes);
}

// N nodes: flat (all top-level) or in chains of 64 (each node the only child of the one before).
struct NodeScene
{
	HeapSdkAllocator sdk;
	SceneDatabase db{&sdk};

	NodeScene(uint32_t count, bool chains)
	{
		const uint32_t chain = chains ? 64 : 1;
		for (uint32_t i = 0; i < count; ++i) {
			const std::string name = "node_" + std::to_string(i);
			const bool top = i % chain == 0;
			Node &n = db.nodes.emplace_back();
			n.name.assign(name.c_str());
			n.local[0] = n.local[5] = n.local[10] = n.local[15] = 1.0f;
			n.local[12] = float(i) * 0.01f;
			if (top) {
				db.root_nodes.push_back(name.c_str());
			} else {
				const std::string parent = "node_" + std::to_string(i - 1);
				n.parent.assign(parent.c_str());
				db.nodes[i - 1].children.push_back(name.c_str());
			}
		}
	}
};

void write_nodes(benchmark::State &state, bool chains)
{
	const uint32_t count = uint32_t(state.range(0));
	NodeScene scene(count, chains);
	PeakAllocator a;
	auto run = [&] {
		a.rewind();
		DynamicConfigValue root(a);
		write_scene_database(scene.db, root);
		StringStream out(a);
		generate_simplified_json(root, out, false);
		benchmark::DoNotOptimize(out.size());
	};
	// One untimed run touches the arena's pages.
	run();
	for (auto _ : state)
		run();
	state.counters["ns_per_node"] = benchmark::Counter(double(count) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_kvx_nodes_flat(benchmark::State &state) { write_nodes(state, false); }
void BM_kvx_nodes_chains(benchmark::State &state) { write_nodes(state, true); }

} // namespace

BENCHMARK(BM_kvx_skinned_mesh_to_file)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_to_chars_floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_kvx_nodes_flat)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kvx_nodes_chains)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
