// 256 MB through FileOutputBuffer and FileInputBuffer (with and without read-ahead) against fwrite and read() with 32 KiB pieces,
// in a scratch folder under $TMPDIR (default /tmp).

#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_queue.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/thread/thread_manager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace gorvane;

namespace {

// A multiple of WRITE_SIZE (62500 writes of 4096 bytes), so the write loops, which step by
// WRITE_SIZE, end on exactly this many bytes. It is not a multiple of PIECE: 7812 full pieces
// leave 16384 bytes over.
const uint64_t TOTAL = 256ull * 1000 * 1000;
const uint32_t PIECE = 32768;
// Writers hand over data in pieces of this size, as a serializer would.
const uint32_t WRITE_SIZE = 4096;

std::string scratch_file(const char *name)
{
	// An empty TMPDIR counts as unset; otherwise the path would begin at the root folder.
	const char *tmp = getenv("TMPDIR");
	return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

std::vector<char> &pattern()
{
	static std::vector<char> bytes = [] {
		std::vector<char> b(WRITE_SIZE);
		// 131 is odd, so the low byte runs through all 256 values before it repeats: 0, 131, then
		// 262 cut to 6.
		for (uint32_t i = 0; i < WRITE_SIZE; ++i)
			b[i] = char(i * 131);
		return b;
	}();
	return bytes;
}

void BM_FileOutputBuffer(benchmark::State &state)
{
	std::string path = scratch_file("gv_bench_out");
	SystemAllocator a;
	for (auto _ : state) {
		SystemFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 0);
		// Declared after the file, so it is destroyed before it at the end of each pass.
		FileOutputBuffer out(file, a);
		for (uint64_t done = 0; done < TOTAL; done += WRITE_SIZE)
			out.write(pattern().data(), WRITE_SIZE);
	}
	state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
	unlink(path.c_str());
}

void BM_fwrite_32k(benchmark::State &state)
{
	std::string path = scratch_file("gv_bench_fwrite");
	std::vector<char> buffer(PIECE);
	for (auto _ : state) {
		FILE *f = fopen(path.c_str(), "wb");
		// Must come before the first write to the stream. The buffer lives outside the loop
		// because stdio uses it until fclose.
		setvbuf(f, buffer.data(), _IOFBF, PIECE);
		for (uint64_t done = 0; done < TOTAL; done += WRITE_SIZE)
			fwrite(pattern().data(), 1, WRITE_SIZE, f);
		fclose(f);
	}
	state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
	unlink(path.c_str());
}

const std::string &input_file()
{
	// The static's initializer runs on the first call only, so the read benchmarks share one file
	// per process.
	static std::string path = [] {
		std::string p = scratch_file("gv_bench_in");
		FILE *f = fopen(p.c_str(), "wb");
		for (uint64_t done = 0; done < TOTAL; done += WRITE_SIZE)
			fwrite(pattern().data(), 1, WRITE_SIZE, f);
		fclose(f);
		return p;
	}();
	return path;
}

void read_back(benchmark::State &state, bool read_ahead)
{
	SystemAllocator a;
	uint64_t sum = 0;
	for (auto _ : state) {
		int fd = ::open(input_file().c_str(), O_RDONLY);
		struct stat st;
		fstat(fd, &st);
		FileInputBuffer in(SystemFile(fd, uint64_t(st.st_size)), a, read_ahead);
		// Each turn makes at least one byte available, touches only the first, then consumes the
		// whole piece, so the loop measures delivery of the data rather than a scan of it.
		while (in.position() < in.size()) {
			in.ensure(1);
			sum += uint8_t(in.cursor()[0]);
			in.consume(in.available());
		}
	}
	benchmark::DoNotOptimize(sum);
	state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_FileInputBuffer(benchmark::State &state) { read_back(state, false); }

// The next piece is read by the file queue's worker while the previous one is taken.
void BM_FileInputBuffer_read_ahead(benchmark::State &state)
{
	memory_globals::init();
	memory_globals::create_thread_allocator();
	{
		// The inner scope destroys the thread manager before the allocators are torn down; the
		// queue, which was given the manager, shuts down first.
		ThreadManager threads("main");
		file_queue::init(memory_globals::default_allocator(), threads);
		read_back(state, true);
		file_queue::shutdown(memory_globals::default_allocator());
	}
	memory_globals::destroy_thread_allocator();
	memory_globals::shutdown();
}

void BM_read_32k(benchmark::State &state)
{
	std::vector<char> buffer(PIECE);
	uint64_t sum = 0;
	for (auto _ : state) {
		int fd = ::open(input_file().c_str(), O_RDONLY);
		ssize_t n;
		// The last piece is short (16384 bytes); the next read returns 0 and ends the loop, as a
		// negative error result would.
		while ((n = ::read(fd, buffer.data(), PIECE)) > 0)
			sum += uint8_t(buffer[0]);
		::close(fd);
	}
	benchmark::DoNotOptimize(sum);
	state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

} // namespace

// Wall-clock time, since CPU time would miss waits on the disk and work done on the queue's
// thread.
BENCHMARK(BM_FileOutputBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fwrite_32k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileInputBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileInputBuffer_read_ahead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_32k)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
