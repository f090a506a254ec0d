#include "process_record.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace recursive_lock {

namespace {

// What a copy that has not learnt the process's record reads: an offset of 0 sends it to learn.
constexpr detail::ProcessRecord NOT_LEARNT;

} // namespace

// A key of 0, so that no other copy learns it; this copy knows it by its address.
const detail::ProcessRecord detail::REFUSING;

alignas(64) std::atomic<const detail::ProcessRecord *> detail::process{&NOT_LEARNT};

void detail::failed(const char *what, int error)
{
	std::fprintf(stderr, "recursive lock: %s: %s\n", what, std::strerror(error));
	std::abort();
}

namespace {

// Another copy's handle is read as a plain pointer.
static_assert(sizeof(std::atomic<const detail::ProcessRecord *>) == sizeof(void *));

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

// The name of the record's mapping: its layout, and the libc whose key it holds (a namespace made
// with dlmopen has another), so that only copies that can share it find it.
struct RecordName
{
	char text[64];
};

RecordName record_name()
{
	RecordName name;
	std::snprintf(name.text, sizeof name.text, "gv.recursive_lock.%u.%" PRIxPTR,
		unsigned(RECURSIVE_LOCK_LAYOUT), reinterpret_cast<uintptr_t>(&pthread_key_create));
	return name;
}

// Memory for a record, named `name` in the process's list of mappings; null where the kernel cannot
// name it (no memfd_create).
void *named_memory(const RecordName &name)
{
	const int file = memfd_create(name.text, MFD_CLOEXEC);
	if (file < 0)
		return nullptr;
	void *memory = ftruncate(file, sizeof(detail::ProcessRecord)) == 0
		? mmap(nullptr, sizeof(detail::ProcessRecord), PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0)
		: MAP_FAILED;
	close(file);
	return memory == MAP_FAILED ? nullptr : memory;
}

// Where a record keeps the threads' numbers: a key of thread-specific data, or none.
enum class NumbersKept
{
	IN_A_KEY,
	NOWHERE,
};

// Where the numbers are kept for the namespace this copy's object is loaded in: in a key in the
// process's first namespace (and where the loader cannot tell), nowhere in one made with dlmopen.
// A libc of such a namespace keeps a thread's values of its keys where the first namespace's libc
// keeps those of its keys of the same numbers: a number kept there would be another library's
// value, and a destructor of that library's key would be called with it when the thread ends. Asks
// the loader, so never in a walk of the loaded objects (whose lock the loader takes after its own).
NumbersKept numbers_kept_here()
{
	Dl_info object;
	link_map *map = nullptr;
	Lmid_t space = LM_ID_BASE;
	if (dladdr1(reinterpret_cast<const void *>(&detail::process), &object, reinterpret_cast<void **>(&map),
			RTLD_DL_LINKMAP) == 0 ||
		!map || dlinfo(map, RTLD_DI_LMID, &space) != 0)
		return NumbersKept::IN_A_KEY;
	return space == LM_ID_BASE ? NumbersKept::IN_A_KEY : NumbersKept::NOWHERE;
}

// The record of a process where no copy of this code made one yet, with a key of thread-specific
// data where `kept` says so. Both are kept until the process ends: a thread may hold its number in
// the key, and the record holds what the child of a fork needs; a copy loaded later finds them by
// the name.
detail::ProcessRecord *make_record(const RecordName &name, NumbersKept kept)
{
	void *memory = named_memory(name);
	if (!memory)
		memory = mmap(nullptr, sizeof(detail::ProcessRecord), PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (memory == MAP_FAILED)
		detail::failed("cannot map its process record", errno);
	uint32_t key_field = detail::NO_KEY;
	if (kept == NumbersKept::IN_A_KEY) {
		pthread_key_t key;
		if (const int error = pthread_key_create(&key, nullptr))
			detail::failed("cannot make its key of thread-specific data", error);
		key_field = uint32_t(key) + 1;
	}
	auto *record = new (memory) detail::ProcessRecord;
	record->offset_and_forks.store(thread_id_offset(), std::memory_order_relaxed);
	record->key.store(key_field, std::memory_order_relaxed);
	return record;
}

// The device of the kernel's own files, where every memfd lies: a mapping listed there under the
// record's name is a memfd made in this process, never a file someone named so.
struct MemfdDevice
{
	unsigned major;
	unsigned minor;
};

// Learnt from a memfd made for it; false where none can be made.
bool memfd_device(MemfdDevice &device)
{
	const int file = memfd_create("gv.recursive_lock.device", MFD_CLOEXEC);
	if (file < 0)
		return false;
	struct stat status;
	const bool known = fstat(file, &status) == 0;
	close(file);
	if (known)
		device = {major(status.st_dev), minor(status.st_dev)};
	return known;
}

// The record at the start of the mapping that `line` of /proc/self/maps describes, when it is a
// memfd (on `device`) named `suffix` (" /memfd:<name> (deleted)"), private and writable, of this
// layout; else null.
const detail::ProcessRecord *record_of_line(
	const char *line, size_t size, const char *suffix, const MemfdDevice &device)
{
	const size_t suffix_size = std::strlen(suffix);
	if (size < suffix_size || std::memcmp(line + size - suffix_size, suffix, suffix_size) != 0)
		return nullptr;
	uintptr_t start = 0, end = 0;
	char permissions[5] = {};
	unsigned major = 0, minor = 0;
	if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*x %x:%x", &start, &end, permissions, &major,
			&minor) != 5 ||
		std::strcmp(permissions, "rw-p") != 0 || major != device.major || minor != device.minor ||
		end - start < sizeof(detail::ProcessRecord) || start % alignof(detail::ProcessRecord) != 0)
		return nullptr;
	const auto *record = reinterpret_cast<const detail::ProcessRecord *>(start);
	return record->layout == RECURSIVE_LOCK_LAYOUT && record->key.load(std::memory_order_acquire) != 0
		? record
		: nullptr;
}

// The record a copy made in this process, found by its mapping's name: for a copy loaded when every
// copy that knew it is gone. Null when there is none, or the kernel's list cannot be read (no /proc).
// The list is read a bounded chunk at a time; a line longer than a chunk names no record.
const detail::ProcessRecord *named_record(const RecordName &name)
{
	char suffix[sizeof name.text + 32];
	std::snprintf(suffix, sizeof suffix, " /memfd:%s (deleted)", name.text);
	MemfdDevice device;
	if (!memfd_device(device))
		return nullptr;
	const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
	if (file < 0)
		return nullptr;
	const detail::ProcessRecord *found = nullptr;
	char chunk[4096];
	size_t kept = 0;
	bool in_long_line = false;
	while (!found) {
		const ssize_t n = read(file, chunk + kept, sizeof chunk - kept);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		const size_t filled = kept + size_t(n);
		size_t line = 0;
		for (size_t at = 0; at < filled && !found; ++at) {
			if (chunk[at] != '\n')
				continue;
			chunk[at] = '\0';
			if (!in_long_line)
				found = record_of_line(chunk + line, at - line, suffix, device);
			in_long_line = false;
			line = at + 1;
		}
		kept = filled - line;
		if (kept == sizeof chunk) {
			in_long_line = true;
			kept = 0;
		}
		std::memmove(chunk, chunk + line, kept);
	}
	close(file);
	return found;
}

// The note every copy of this code carries in its program or shared object: name NOTE_NAME, type
// NOTE_TYPE, and as its descriptor the distance from the descriptor to the copy's detail::process
// (a signed 32-bit number the linker fills in). A copy finds the process's record by walking the
// loaded objects' notes to the copies already there: nothing is exported, and objects loaded with
// RTLD_LOCAL find each other (those loaded into another namespace with dlmopen, with a libc of their
// own, find only the copies of theirs). The handle's record begins with its layout; type 1 was the
// note of copies whose record named none. A change of the note or the handle takes a new type.
#define RECURSIVE_LOCK_NOTE_NAME "gv.recursive_lock"
#define RECURSIVE_LOCK_NOTE_TYPE 2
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

// The loaded segment of `object` that holds [address, address + size); null when none does.
const ElfW(Phdr) * segment_holding(const dl_phdr_info &object, uintptr_t address, size_t size)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (segment.p_type == PT_LOAD && address >= start && size <= segment.p_memsz &&
			address - start <= segment.p_memsz - size)
			return &segment;
	}
	return nullptr;
}

// Whether a copy's handle holding `value` was relocated. A copy the loader mapped but has not yet
// relocated (another thread is loading it, or a fork caught that load) holds 0 or its own record's
// address as linked, before the object's base is added: it knows no record yet, and the address is
// no memory of the process. A relocated handle names the copy's own record, inside its object, or
// a record mapped by the kernel, which is never at an object's link-time addresses.
bool relocated(const dl_phdr_info &object, uintptr_t value)
{
	if (value == 0)
		return false;
	if (object.dlpi_addr == 0 || segment_holding(object, value, sizeof(detail::ProcessRecord)))
		return true;
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		if (segment.p_type == PT_LOAD && value >= segment.p_vaddr &&
			value - segment.p_vaddr < segment.p_memsz)
			return false;
	}
	return true;
}

// What a copy meets in the loaded objects: the record of a copy of its layout that learnt one (the
// first), and whether a copy of another layout is there, with that layout (0 where its record names
// none this copy can read).
struct Met
{
	const detail::ProcessRecord *record = nullptr;
	bool other_layout = false;
	uint32_t layout = 0;
};

// Meets the copy whose note of this note type is the one at `descriptor` (of `descriptor_size`
// bytes) in `object`.
void meet_note(const dl_phdr_info &object, uintptr_t descriptor, size_t descriptor_size, Met &met)
{
	if (descriptor_size != sizeof(int32_t))
		return;
	int32_t distance;
	std::memcpy(&distance, reinterpret_cast<const void *>(descriptor), sizeof distance);
	const uintptr_t handle = descriptor + uintptr_t(intptr_t(distance));
	const ElfW(Phdr) *segment = segment_holding(object, handle, sizeof(void *));
	if (handle % alignof(void *) != 0 || !segment || !(segment->p_flags & PF_W))
		return;
	const auto *record =
		__atomic_load_n(reinterpret_cast<const detail::ProcessRecord *const *>(handle), __ATOMIC_ACQUIRE);
	if (!relocated(object, uintptr_t(record)))
		return;
	if (record->layout != RECURSIVE_LOCK_LAYOUT) {
		met.other_layout = true;
		met.layout = record->layout;
	} else if (!met.record && record->key.load(std::memory_order_acquire) != 0) {
		met.record = record;
	}
}

// Meets the copies of this code in `object`.
void meet_copies_in(const dl_phdr_info &object, Met &met)
{
	for (int i = 0; i < object.dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = object.dlpi_phdr[i];
		const uintptr_t start = object.dlpi_addr + segment.p_vaddr;
		if (segment.p_type != PT_NOTE || !segment_holding(object, start, segment.p_memsz))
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
			const bool ours = header.n_namesz == sizeof NOTE_NAME &&
				std::memcmp(reinterpret_cast<const void *>(start + at + sizeof header), NOTE_NAME,
					sizeof NOTE_NAME) == 0;
			if (ours && header.n_type == NOTE_TYPE)
				meet_note(object, start + descriptor, header.n_descsz, met);
			else if (ours)
				met.other_layout = true;
			at = next;
		}
	}
}

// Learns the process's record into detail::process: the one a loaded copy knows, the one a copy
// that went made, or a new one; REFUSING where a copy of another layout is loaded. All in one walk
// of the loaded objects, which holds the loader's lock against any other walk (and is recursive, so
// the walk inside it runs): two copies that learn at once learn the same record. Where this copy
// refuses, it says so, once: it learns no more.
const detail::ProcessRecord &learn_record()
{
	struct Learning
	{
		Met met;
		NumbersKept kept;
	} learning{{}, numbers_kept_here()};
	const Met &met = learning.met;
	dl_iterate_phdr(
		[](dl_phdr_info *, size_t, void *data) {
			Learning &learning = *static_cast<Learning *>(data);
			Met &met = learning.met;
			const detail::ProcessRecord *known = detail::process.load(std::memory_order_acquire);
			if (known->key.load(std::memory_order_acquire) != 0 || known == &detail::REFUSING)
				return 1;
			dl_iterate_phdr(
				[](dl_phdr_info *object, size_t, void *met) {
					meet_copies_in(*object, *static_cast<Met *>(met));
					return 0;
				},
				&met);
			const detail::ProcessRecord *record = met.record;
			if (met.other_layout)
				record = &detail::REFUSING;
			else if (!record && !(record = named_record(record_name())))
				record = make_record(record_name(), learning.kept);
			detail::process.store(record, std::memory_order_release);
			return 1;
		},
		&learning);
	if (met.other_layout)
		std::fprintf(stderr,
			"recursive lock: a copy of the lock's code of record layout %u is loaded beside this copy of "
			"layout %u (0: a record this copy cannot read); this copy takes no lock\n",
			unsigned(met.layout), unsigned(RECURSIVE_LOCK_LAYOUT));
	return *detail::process.load(std::memory_order_acquire);
}

// Fork handlers, on the forking thread. Before the fork (every copy's handler in turn): from the
// first, every take and leave reads a thread's number from its thread-specific data where it is
// there, and the forking thread keeps its number there, so that in the child, where the kernel
// gives it another id, every copy knows it by the number it had. After the fork, in the parent: the
// count goes back; in the child it stays. The record is shared memory of the process, written only
// by these atomic steps once made. A copy that refuses has no part in it.
void before_fork()
{
	const detail::ProcessRecord &known = detail::known_record();
	if (&known == &detail::REFUSING)
		return;
	auto &record = const_cast<detail::ProcessRecord &>(known);
	record.offset_and_forks.fetch_add(detail::FORK_UNIT, std::memory_order_acq_rel);
	const uint32_t key_field = record.key.load(std::memory_order_relaxed);
	const pthread_key_t key = key_field - 1;
	// Without a key or room in it the forking thread is a new thread in the child.
	if (key_field != detail::NO_KEY && !pthread_getspecific(key))
		(void)pthread_setspecific(key, reinterpret_cast<void *>(uintptr_t(detail::learn_holder().number)));
}

void after_fork_in_parent()
{
	const detail::ProcessRecord &known = detail::known_record();
	if (&known == &detail::REFUSING)
		return;
	auto &record = const_cast<detail::ProcessRecord &>(known);
	record.offset_and_forks.fetch_sub(detail::FORK_UNIT, std::memory_order_release);
}

// At load: every copy loaded knows the record and hands it on to those loaded later; and its fork
// handlers are set, before any fork could copy a lock it took. Learnt first, so that no fork handler
// learns: learning asks the loader, whose lock a thread that loads holds while it may wait for a
// forking thread's handlers to end.
[[gnu::constructor]] void learn_at_load()
{
	(void)detail::known_record();
	if (const int error = pthread_atfork(before_fork, after_fork_in_parent, nullptr))
		detail::failed("cannot set its fork handlers", error);
}

} // namespace

const detail::ProcessRecord &detail::known_record()
{
	const ProcessRecord *record = process.load(std::memory_order_acquire);
	return record->key.load(std::memory_order_acquire) != 0 || record == &REFUSING ? *record : learn_record();
}

} // namespace recursive_lock
