// Kept as it was when the lock's process record came (before records named their layout): a test
// plug-in's copy of that time, which later copies must share locks with. Built into nothing else.

#include "recursive_lock/recursive_lock.h"

#include <elf.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace recursive_lock {

namespace {

// What a copy that has not learnt the process's record reads: an offset of 0 sends it to learn.
constexpr detail::ProcessRecord NOT_LEARNT;

} // namespace

alignas(64) std::atomic<const detail::ProcessRecord *> detail::process{&NOT_LEARNT};

namespace {

// A step the lock cannot do without failed: no thread could go on safely. A futex call fails for
// another reason than the word having changed or a signal only when the word is not where the lock
// lives.
[[noreturn]] void failed(const char *what, int error)
{
	std::fprintf(stderr, "recursive lock: %s: %s\n", what, std::strerror(error));
	std::abort();
}

// The futex word is the atomic itself.
static_assert(
	sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
// Another copy's handle is read as a plain pointer.
static_assert(sizeof(std::atomic<const detail::ProcessRecord *>) == sizeof(void *));

void cpu_pause() { __builtin_ia32_pause(); }

// Sleeps while `word` holds `value`; a change, a wake or a signal ends the sleep.
void futex_wait(std::atomic<uint32_t> &word, uint32_t value)
{
	if (syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0) != 0 && errno != EAGAIN &&
		errno != EINTR)
		failed("futex wait failed", errno);
}

ThreadNumber kernel_thread_id() { return ThreadNumber(syscall(SYS_gettid)); }

// Where glibc keeps the kernel's id of a thread, counted from its thread pointer: the address the
// kernel clears when the thread ends, which glibc gives it for every thread, checked against the
// calling thread's id. 0 when the kernel does not tell it (built without checkpoint and restore, or
// an emulator's) or the check fails.
uint32_t thread_id_offset()
{
	// The kernel writes a pointer of its own width, also for a 32-bit process on a 64-bit kernel.
	uint64_t address = 0;
	if (prctl(PR_GET_TID_ADDRESS, &address, 0, 0, 0) != 0)
		return 0;
	const ThreadPointer me = current_thread_pointer();
	if (address <= me || address - me >= detail::FORK_UNIT || (address - me) % alignof(ThreadNumber) != 0)
		return 0;
	const uint32_t offset = uint32_t(address - me);
	return *reinterpret_cast<const ThreadNumber *>(me + offset) == kernel_thread_id() ? offset : 0;
}

// The record of a process where no copy of this code made one yet: in memory of its own, never
// given back, with a key of thread-specific data never deleted (no copy's code is its destructor).
detail::ProcessRecord *make_record()
{
	void *memory = mmap(
		nullptr, sizeof(detail::ProcessRecord), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (memory == MAP_FAILED)
		failed("cannot map its process record", errno);
	pthread_key_t key;
	if (const int error = pthread_key_create(&key, nullptr))
		failed("cannot make its key of thread-specific data", error);
	auto *record = new (memory) detail::ProcessRecord;
	record->offset_and_forks.store(thread_id_offset(), std::memory_order_relaxed);
	record->key.store(uint32_t(key) + 1, std::memory_order_relaxed);
	return record;
}

// The note every copy of this code carries in its program or shared object: name NOTE_NAME, type
// NOTE_TYPE, and as its descriptor the distance from the descriptor to the copy's detail::process
// (a signed 32-bit number the linker fills in). A copy finds the process's record by walking the
// loaded objects' notes to the copies already there: nothing is exported, and objects loaded with
// RTLD_LOCAL find each other (those loaded into another namespace with dlmopen, with a libc of their
// own, find only the copies of theirs). A change of the record or of the handle takes a new type.
#define RECURSIVE_LOCK_NOTE_NAME "gv.recursive_lock"
#define RECURSIVE_LOCK_NOTE_TYPE 1
#define RECURSIVE_LOCK_TEXT(words) #words
#define RECURSIVE_LOCK_NUMBER_TEXT(number) RECURSIVE_LOCK_TEXT(number)
constexpr char NOTE_NAME[] = RECURSIVE_LOCK_NOTE_NAME;
constexpr uint32_t NOTE_TYPE = RECURSIVE_LOCK_NOTE_TYPE;
// clang-format off
asm(".pushsection .note.gv.recursive_lock, \"a\", @note\n"
	".balign 4\n"
	".long 2f - 1f\n"
	".long 4\n"
	".long " RECURSIVE_LOCK_NUMBER_TEXT(RECURSIVE_LOCK_NOTE_TYPE) "\n"
	"1: .asciz \"" RECURSIVE_LOCK_NOTE_NAME "\"\n"
	"2: .balign 4\n"
	"3: .long gv_recursive_lock_process - 3b\n"
	".popsection\n");
// clang-format on

// Whether [address, address + size) lies in one of the object's loaded segments, a writable one
// where asked.
bool in_segment(const dl_phdr_info &object, uintptr_t address, size_t size, bool writable)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		if (segment.p_type != PT_LOAD || (writable && !(segment.p_flags & PF_W)))
			continue;
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (address >= start && size <= segment.p_memsz && address - start <= segment.p_memsz - size)
			return true;
	}
	return false;
}

// The record learnt by the copy of this code whose note is the one at `descriptor` (of
// `descriptor_size` bytes) in `object`; null when it learnt none.
const detail::ProcessRecord *record_of_note(
	const dl_phdr_info &object, uintptr_t descriptor, size_t descriptor_size)
{
	if (descriptor_size != sizeof(int32_t))
		return nullptr;
	int32_t distance;
	std::memcpy(&distance, reinterpret_cast<const void *>(descriptor), sizeof distance);
	const uintptr_t handle = descriptor + uintptr_t(intptr_t(distance));
	if (handle % alignof(void *) != 0 || !in_segment(object, handle, sizeof(void *), true))
		return nullptr;
	const auto *record =
		__atomic_load_n(reinterpret_cast<const detail::ProcessRecord *const *>(handle), __ATOMIC_ACQUIRE);
	return record->key.load(std::memory_order_acquire) != 0 ? record : nullptr;
}

// The record learnt by a copy of this code in `object`; null when there is none.
const detail::ProcessRecord *record_in(const dl_phdr_info &object)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (segment.p_type != PT_NOTE || !in_segment(object, start, segment.p_memsz, false))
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
			if (header.n_type == NOTE_TYPE && header.n_namesz == sizeof NOTE_NAME &&
				std::memcmp(reinterpret_cast<const void *>(start + at + sizeof header), NOTE_NAME,
					sizeof NOTE_NAME) == 0)
				if (const detail::ProcessRecord *record =
						record_of_note(object, start + descriptor, header.n_descsz))
					return record;
			at = next;
		}
	}
	return nullptr;
}

// Learns the process's record into detail::process: the one a loaded copy knows, or a new one. All
// in one walk of the loaded objects, which holds the loader's lock against any other walk (and is
// recursive, so the walk inside it runs): two copies that learn at once learn the same record.
const detail::ProcessRecord &learn_record()
{
	dl_iterate_phdr(
		[](dl_phdr_info *, size_t, void *) {
			const detail::ProcessRecord *found = nullptr;
			dl_iterate_phdr(
				[](dl_phdr_info *object, size_t, void *found) {
					*static_cast<const detail::ProcessRecord **>(found) = record_in(*object);
					return *static_cast<const detail::ProcessRecord **>(found) ? 1 : 0;
				},
				&found);
			detail::process.store(found ? found : make_record(), std::memory_order_release);
			return 1;
		},
		nullptr);
	return *detail::process.load(std::memory_order_acquire);
}

// This copy's record, learnt first where it was not.
const detail::ProcessRecord &known_record()
{
	const detail::ProcessRecord *record = detail::process.load(std::memory_order_acquire);
	return record->key.load(std::memory_order_acquire) != 0 ? *record : learn_record();
}

// Fork handlers, on the forking thread. Before the fork (every copy's handler in turn): from the
// first, every take and leave reads a thread's number from its thread-specific data where it is
// there, and the forking thread keeps its number there, so that in the child, where the kernel
// gives it another id, every copy knows it by the number it had. After the fork, in the parent: the
// count goes back; in the child it stays. The record is shared memory of the process, written only
// by these atomic steps once made.
void before_fork()
{
	auto &record = const_cast<detail::ProcessRecord &>(known_record());
	record.offset_and_forks.fetch_add(detail::FORK_UNIT, std::memory_order_acq_rel);
	const pthread_key_t key = record.key.load(std::memory_order_relaxed) - 1;
	// Without room for it the forking thread is a new thread in the child.
	if (!pthread_getspecific(key))
		(void)pthread_setspecific(key, reinterpret_cast<void *>(uintptr_t(detail::learn_holder().number)));
}

void after_fork_in_parent()
{
	auto &record = const_cast<detail::ProcessRecord &>(known_record());
	record.offset_and_forks.fetch_sub(detail::FORK_UNIT, std::memory_order_release);
}

// At load: every copy loaded knows the record and hands it on to those loaded later, whichever of
// them go away meanwhile; and its fork handlers are set, before any fork could copy a lock it took.
[[gnu::constructor]] void learn_at_load()
{
	if (const int error = pthread_atfork(before_fork, after_fork_in_parent, nullptr))
		failed("cannot set its fork handlers", error);
	(void)known_record();
}

} // namespace

Holder detail::learn_holder()
{
	const ProcessRecord &record = known_record();
	const ThreadPointer me = current_thread_pointer();
	const pthread_key_t key = record.key.load(std::memory_order_relaxed) - 1;
	if (const auto kept = reinterpret_cast<uintptr_t>(pthread_getspecific(key)))
		return {me, ThreadNumber(kept)};
	const uint32_t offset = record.offset_and_forks.load(std::memory_order_relaxed) % FORK_UNIT;
	if (offset != 0)
		return {me, *reinterpret_cast<const ThreadNumber *>(me + offset)};
	// Where glibc keeps it is not known: asked of the kernel once, and kept. Without room for it the
	// thread asks again at its next take.
	const ThreadNumber number = kernel_thread_id();
	(void)pthread_setspecific(key, reinterpret_cast<void *>(uintptr_t(number)));
	return {me, number};
}

bool RecursiveLock::spin_lock(uint32_t spins)
{
	if (try_lock())
		return true;
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock);
	const Holder me = current_holder();
	bool taken = false;
	for (uint32_t i = 0; i < spins && !taken; ++i) {
		cpu_pause();
		// Read before the compare-and-swap so spinners do not take the line from the holder.
		if (_state.load(std::memory_order_relaxed) != FREE)
			continue;
		// Another thread took it first: the lock goes from hand to hand, and every further spinner
		// only moves its line between the cores, so the loser sleeps until a leave wakes it.
		if (!take_if_free(me))
			break;
		taken = true;
	}
	RECURSIVE_LOCK_ANNOTATE(
		post_lock, this, TSAN_FLAGS | __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
	return taken;
}

void RecursiveLock::sleep_lock()
{
	RECURSIVE_LOCK_ANNOTATE(pre_lock, this, TSAN_FLAGS);
	if (held_by_caller()) {
		++_depth;
	} else {
		uint32_t expected = FREE;
		if (!_state.compare_exchange_strong(
				expected, HELD, std::memory_order_acquire, std::memory_order_relaxed)) {
			// Marked as slept on before sleeping, so the holder's leave wakes a sleeper. A thread
			// that takes it this way keeps the mark: another may still sleep on it.
			while (_state.exchange(HELD_WITH_SLEEPERS, std::memory_order_acquire) != FREE)
				futex_wait(_state, HELD_WITH_SLEEPERS);
		}
		const Holder me = current_holder();
		_owner_number.store(me.number, std::memory_order_relaxed);
		_owner.store(me.pointer, std::memory_order_relaxed);
		_depth = 1;
	}
	RECURSIVE_LOCK_ANNOTATE(post_lock, this, TSAN_FLAGS, 0);
}

void RecursiveLock::lock_contended(uint32_t spins)
{
	if (!spin_lock(spins))
		sleep_lock();
}

void RecursiveLock::leave_to_sleepers()
{
	_state.store(FREE, std::memory_order_release);
	// The lock is free before the wake, so its next holder may already have destroyed it and its
	// memory gone back to the system: a wake that finds no memory there wakes nobody, as it should.
	if (syscall(SYS_futex, &_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) < 0 && errno != EFAULT)
		failed("futex wake failed", errno);
}

} // namespace recursive_lock
