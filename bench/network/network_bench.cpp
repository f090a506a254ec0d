// WebSocket masking against memcpy (the bound of any byte-wise transform), and the web server's BlockChain byte queue against std::deque<char> doing the same writes, reads
// and consumes.

#include "foundation/memory/system_allocator.h"
#include "foundation/network/block_chain.h"
#include "foundation/network/websocket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

using namespace gorvane;

const uint8_t KEY[4] = {0x12, 0x34, 0x56, 0x78};

// The fixed seed gives the same bytes on every run and to every benchmark, so rows differ only in
// the work done on them. Each byte is the low 8 bits of one generator draw.
std::vector<char> random_bytes(size_t n)
{
	std::mt19937 rng(5);
	std::vector<char> v(n);
	for (char &c : v)
		c = char(rng());
	return v;
}

// One list of sizes, 64 bytes to 1 MiB, shared by both mask benchmarks and memcpy so that their
// rows compare size by size.
void mask_args(benchmark::internal::Benchmark *b)
{
	for (int64_t n : {64, 512, 4096, 65536, 1 << 20})
		b->Arg(n);
}

void BM_mask(benchmark::State &state)
{
	const size_t n = size_t(state.range(0));
	std::vector<char> in = random_bytes(n), out(n);
	for (auto _ : state) {
		websocket::mask(out.data(), in.data(), n, KEY);
		// Nothing reads the output, so these two calls make the compiler treat it as used and keep
		// the work in each iteration.
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_mask)->Apply(mask_args);

void BM_mask_in_place(benchmark::State &state)
{
	const size_t n = size_t(state.range(0));
	std::vector<char> data = random_bytes(n);
	for (auto _ : state) {
		// Masking is an XOR with the key, so the buffer alternates between masked and plain from
		// one iteration to the next; the work stays the same and no reset is needed.
		websocket::mask(data.data(), data.data(), n, KEY);
		benchmark::DoNotOptimize(data.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_mask_in_place)->Apply(mask_args);

void BM_memcpy(benchmark::State &state)
{
	const size_t n = size_t(state.range(0));
	std::vector<char> in = random_bytes(n), out(n);
	for (auto _ : state) {
		std::memcpy(out.data(), in.data(), n);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_memcpy)->Apply(mask_args);

// A connection's traffic: pieces of a given size written, then read back and consumed in 2048-byte
// reads (as a socket send of a block's front would), the queue never holding more than 256 KiB.
const size_t QUEUE_BYTES = 256 * 1024;

// Each iteration fills the queue and drains it to empty. The piece sizes below divide QUEUE_BYTES,
// so exactly that much is written: 64-byte pieces take 4096 writes, 16384-byte pieces take 16. A
// size that did not divide it would overshoot and make the byte count at the end wrong.
void BM_block_chain(benchmark::State &state)
{
	const uint32_t piece = uint32_t(state.range(0));
	std::vector<char> data = random_bytes(piece);
	char sink[2048];
	SystemAllocator a;
	BlockAllocator ba;
	ba.allocator = &a;
	ba.block_size = 65536;
	BlockChain c;
	for (auto _ : state) {
		for (size_t written = 0; written < QUEUE_BYTES; written += piece)
			c.write(ba, data.data(), piece);
		while (c.size) {
			const Buffer f = c.front(ba);
			// The front buffer may hold less than the sink, so the read is capped by both, and
			// just the bytes copied are consumed.
			const uint32_t n = std::min<uint32_t>(f.len, sizeof(sink));
			std::memcpy(sink, f.data, n);
			benchmark::DoNotOptimize(sink);
			c.consume(ba, n);
		}
	}
	// The chain's blocks come from ba, so they are given back before ba shuts down.
	c.release(ba);
	ba.shutdown();
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(QUEUE_BYTES));
}
BENCHMARK(BM_block_chain)->Arg(64)->Arg(2048)->Arg(16384);

void BM_deque(benchmark::State &state)
{
	const uint32_t piece = uint32_t(state.range(0));
	std::vector<char> data = random_bytes(piece);
	char sink[2048];
	std::deque<char> q;
	for (auto _ : state) {
		for (size_t written = 0; written < QUEUE_BYTES; written += piece)
			q.insert(q.end(), data.begin(), data.end());
		while (!q.empty()) {
			const size_t n = std::min(q.size(), sizeof(sink));
			// A deque's storage is not contiguous, so the bytes are copied through iterators where
			// the block chain can use one memcpy.
			std::copy(q.begin(), q.begin() + long(n), sink);
			benchmark::DoNotOptimize(sink);
			q.erase(q.begin(), q.begin() + long(n));
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(QUEUE_BYTES));
}
BENCHMARK(BM_deque)->Arg(64)->Arg(2048)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
