#include "thread_number.h"

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace recursive_lock {

alignas(64) std::atomic<uint32_t> detail::numbering{0};

void detail::failed(const char *what, int error)
{
	std::fprintf(stderr, "recursive lock: %s: %s\n", what, std::strerror(error));
	std::abort();
}

namespace {

using detail::FORK_UNIT;
using detail::MADE_BY_A_FORK;
using detail::NO_OFFSET;
using detail::numbering;

// A thread that forked, as a copy of this code keeps it: plain words, which a copy loaded later
// reads in this copy's object.
struct ForkingThread
{
	std::atomic<ThreadPointer> pointer{NO_THREAD};
	// The number it went by before the fork.
	std::atomic<ThreadNumber> number{0};
	// The kernel's id of it in the child.
	std::atomic<ThreadNumber> kernel_id{0};
};
static_assert(sizeof(std::atomic<ThreadPointer>) == sizeof(ThreadPointer) &&
	std::atomic<ThreadPointer>::is_always_lock_free && std::atomic<ThreadNumber>::is_always_lock_free);

// A thread forking, from this copy's fork handler before the fork to the one after it.
struct Forking
{
	std::atomic<ThreadPointer> pointer{NO_THREAD};
	// Written and read by that thread alone.
	ThreadNumber number = 0;
};

// The threads forking at once, a place each: glibc runs the handlers of several forks at once (it
// leaves its lock of them while a handler runs). A thread that finds no place free forks as one
// unknown to the child.
constexpr int FORKS_AT_ONCE = 32;
Forking under_way[FORKS_AT_ONCE];

// The place of the calling thread's fork, or null.
Forking *place_of(ThreadPointer me)
{
	for (Forking &place : under_way)
		if (place.pointer.load(std::memory_order_relaxed) == me)
			return &place;
	return nullptr;
}

// The thread that forked this process, where this copy knows it: its pointer is NO_THREAD in a
// process not made by a fork. Named for the note.
[[gnu::used]] ForkingThread forker asm("gv_recursive_lock_forker");

ThreadNumber kernel_thread_id() { return ThreadNumber(syscall(SYS_gettid)); }

// Where glibc keeps the kernel's id of a thread, counted from its thread pointer: the address the
// kernel clears when the thread ends, which glibc gives it for every thread, checked against the
// calling thread's id. NO_OFFSET when the kernel does not tell it (built without checkpoint and
// restore, an emulator's, or a filter refuses the call) or the check fails.
uint32_t thread_id_offset()
{
	// The kernel writes a pointer of its own width, also for a 32-bit process on a 64-bit kernel.
	uint64_t address = 0;
	if (prctl(PR_GET_TID_ADDRESS, &address, 0, 0, 0) != 0)
		return NO_OFFSET;
	const ThreadPointer me = current_thread_pointer();
	if (address <= me || address - me >= NO_OFFSET || (address - me) % alignof(ThreadNumber) != 0)
		return NO_OFFSET;
	const uint32_t offset = uint32_t(address - me);
	return *reinterpret_cast<const ThreadNumber *>(me + offset) == kernel_thread_id() ? offset : NO_OFFSET;
}

// The kernel's id of the thread at `me`, the calling thread, read at `offset` where it is known.
ThreadNumber kernel_id_of(ThreadPointer me, uint32_t offset)
{
	return offset != NO_OFFSET ? *reinterpret_cast<const ThreadNumber *>(me + offset) : kernel_thread_id();
}

// The note every copy of this code carries in its program or shared object: name NOTE_NAME, type
// NOTE_TYPE, and as its descriptor the distance from the descriptor to the copy's `forker` (a signed
// 32-bit number the linker fills in). A copy loaded in the child of a fork finds the forking thread
// through the notes of the copies loaded there: nothing is exported, and objects loaded with
// RTLD_LOCAL find each other. The name is not the one copies of the process's record (which
// refused every note of their name but their own type) looked for. A change of ForkingThread or of
// the note takes a new type.
#define RECURSIVE_LOCK_NOTE_NAME "gv.lock_forker"
#define RECURSIVE_LOCK_NOTE_TYPE 1
#define RECURSIVE_LOCK_TEXT(words) #words
#define RECURSIVE_LOCK_NUMBER_TEXT(number) RECURSIVE_LOCK_TEXT(number)
constexpr char NOTE_NAME[] = RECURSIVE_LOCK_NOTE_NAME;
constexpr uint32_t NOTE_TYPE = RECURSIVE_LOCK_NOTE_TYPE;
// clang-format off
asm(".pushsection .note.gv.lock_forker, \"a\", @note\n"
	".balign 4\n"
	".long 2f - 1f\n"
	".long 4\n"
	".long " RECURSIVE_LOCK_NUMBER_TEXT(RECURSIVE_LOCK_NOTE_TYPE) "\n"
	"1: .asciz \"" RECURSIVE_LOCK_NOTE_NAME "\"\n"
	"2: .balign 4\n"
	"3: .long gv_recursive_lock_forker - 3b\n"
	".popsection\n");
// clang-format on

// Whether [address, address + size) lies in a loaded segment of `object`, a writable one where
// `flags` asks for PF_W.
bool in_segment(const dl_phdr_info &object, uintptr_t address, size_t size, ElfW(Word) flags)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (segment.p_type == PT_LOAD && (segment.p_flags & flags) == flags && address >= start &&
			size <= segment.p_memsz && address - start <= segment.p_memsz - size)
			return true;
	}
	return false;
}

// The forking thread another copy keeps, whose note's descriptor is at `descriptor` in `object`;
// null where it is this copy's, or the note is none of a copy.
const ForkingThread *forker_of_note(const dl_phdr_info &object, uintptr_t descriptor)
{
	int32_t distance;
	std::memcpy(&distance, reinterpret_cast<const void *>(descriptor), sizeof distance);
	const uintptr_t address = descriptor + uintptr_t(intptr_t(distance));
	if (address % alignof(ForkingThread) != 0 || !in_segment(object, address, sizeof(ForkingThread), PF_W) ||
		address == reinterpret_cast<uintptr_t>(&forker))
		return nullptr;
	return reinterpret_cast<const ForkingThread *>(address);
}

// Learns the forking thread from a copy of this code in `object` that knows one; true when learnt.
// Reads memory alone: the loader's lock is held.
bool learnt_forker_in(const dl_phdr_info &object)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (segment.p_type != PT_NOTE || !in_segment(object, start, segment.p_memsz, 0))
			continue;
		// Names and descriptors are padded to the segment's alignment, 4 or 8.
		const size_t align = segment.p_align == 8 ? 8 : 4;
		const auto padded = [align](size_t size) { return (size + align - 1) & ~(align - 1); };
		for (size_t at = 0; segment.p_memsz - at >= sizeof(ElfW(Nhdr));) {
			ElfW(Nhdr) header;
			std::memcpy(&header, reinterpret_cast<const void *>(start + at), sizeof header);
			if (header.n_namesz > segment.p_memsz || header.n_descsz > segment.p_memsz)
				break;
			const size_t descriptor = at + sizeof header + padded(header.n_namesz);
			const size_t next = descriptor + padded(header.n_descsz);
			if (next > segment.p_memsz)
				break;
			const ForkingThread *other = header.n_type == NOTE_TYPE && header.n_namesz == sizeof NOTE_NAME &&
					header.n_descsz == sizeof(int32_t) &&
					std::memcmp(reinterpret_cast<const void *>(start + at + sizeof header), NOTE_NAME,
						sizeof NOTE_NAME) == 0
				? forker_of_note(object, start + descriptor)
				: nullptr;
			if (other) {
				const ThreadPointer pointer = other->pointer.load(std::memory_order_relaxed);
				if (pointer != NO_THREAD) {
					forker.number.store(
						other->number.load(std::memory_order_relaxed), std::memory_order_relaxed);
					forker.kernel_id.store(
						other->kernel_id.load(std::memory_order_relaxed), std::memory_order_relaxed);
					forker.pointer.store(pointer, std::memory_order_relaxed);
					return true;
				}
			}
			at = next;
		}
	}
	return false;
}

// Learns this copy's numbering: the thread that forked the process from the copies loaded, where
// one knows it, then where glibc keeps a thread's id. Threads that learn at once learn alike.
uint32_t learn()
{
	bool made_by_a_fork = false;
	dl_iterate_phdr([](dl_phdr_info *object, size_t,
						void *found) { return int(*static_cast<bool *>(found) = learnt_forker_in(*object)); },
		&made_by_a_fork);
	if (made_by_a_fork)
		numbering.fetch_or(MADE_BY_A_FORK, std::memory_order_acq_rel);
	const uint32_t offset = thread_id_offset();
	uint32_t state = numbering.load(std::memory_order_acquire);
	while (state % FORK_UNIT == 0 &&
		!numbering.compare_exchange_weak(state, state + offset, std::memory_order_acq_rel))
		;
	return numbering.load(std::memory_order_acquire);
}

// Fork handlers, on the forking thread. Before the fork: from then on every take and leave through
// this copy reads who forks, and in the child, where the kernel gives the forking thread another
// id, knows it by the number it had. After it, in the parent, the count goes back and the place is
// free; in the child the forking thread is kept for good, with the id it has there (a thread
// started later on its stack has another).
void before_fork()
{
	const Holder me = current_holder();
	numbering.fetch_add(FORK_UNIT, std::memory_order_acq_rel);
	for (Forking &place : under_way) {
		ThreadPointer free = NO_THREAD;
		if (place.pointer.compare_exchange_strong(free, me.pointer, std::memory_order_acquire)) {
			place.number = me.number;
			return;
		}
	}
}

void after_fork_in_parent()
{
	if (Forking *place = place_of(current_thread_pointer()))
		place->pointer.store(NO_THREAD, std::memory_order_release);
	numbering.fetch_sub(FORK_UNIT, std::memory_order_release);
}

// The child has this thread alone: the places and counts of the other forks under way in the
// parent are none of its own.
void after_fork_in_child()
{
	const ThreadPointer me = current_thread_pointer();
	const Forking *place = place_of(me);
	const uint32_t offset = numbering.load(std::memory_order_relaxed) % FORK_UNIT;
	if (place) {
		forker.number.store(place->number, std::memory_order_relaxed);
		forker.kernel_id.store(kernel_id_of(me, offset), std::memory_order_relaxed);
	}
	forker.pointer.store(place ? me : NO_THREAD, std::memory_order_relaxed);
	numbering.store(place ? offset | MADE_BY_A_FORK : offset, std::memory_order_release);
	for (Forking &other : under_way)
		other.pointer.store(NO_THREAD, std::memory_order_relaxed);
}

// At load, before the object's other constructors: learnt, and the fork handlers set before any
// fork could copy a lock taken through this copy. Learnt first, so that no fork handler learns.
[[gnu::constructor(101)]] void learn_at_load()
{
	if (numbering.load(std::memory_order_acquire) % FORK_UNIT == 0)
		(void)learn();
	if (const int error = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child))
		detail::failed("cannot set its fork handlers", error);
}

} // namespace

Holder detail::learn_holder()
{
	uint32_t state = numbering.load(std::memory_order_acquire);
	if (state % FORK_UNIT == 0)
		state = learn();
	const ThreadPointer me = current_thread_pointer();
	if ((state & ~MADE_BY_A_FORK) >= FORK_UNIT)
		if (const Forking *place = place_of(me))
			return {me, place->number};
	const ThreadNumber id = kernel_id_of(me, state % FORK_UNIT);
	if (me == forker.pointer.load(std::memory_order_relaxed) &&
		id == forker.kernel_id.load(std::memory_order_relaxed))
		return {me, forker.number.load(std::memory_order_relaxed)};
	return {me, id};
}

} // namespace recursive_lock
