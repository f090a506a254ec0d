/*
 * Keeps an append-only file of id texts in step with a set of known ids. Construction reads the
 * file and hashes its entries into the set; add() writes a text only when its id is new, opening
 * the file on demand, and flush() closes it again. set_repository installs the hook through which
 * ids made elsewhere reach the chosen instance.
 */
#include "foundation/utility/id_string_repository.h"

#include "foundation/error/outputs.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/utility/murmur_hash.h"

#include <cstring>

namespace gorvane {
namespace {

IdStringRepository *the_repository = nullptr;

const outputs::RepositoryOutput output{[](const char *text, unsigned long long id) {
										   if (the_repository)
											   the_repository->add(text, id);
									   },
	[] {
		if (the_repository)
			the_repository->flush();
	}};

} // namespace

IdStringRepository::IdStringRepository(
	const FileSystem &file_system, const char *file_name, Allocator &allocator)
	: _allocator(&allocator), _file_system(file_system), _file_name(allocator, file_name),
	  _known_ids(allocator), _open(false), _writer(nullptr)
{
	learn_file();
}

IdStringRepository::~IdStringRepository() { close(); }

// Every complete entry of an existing file is a known id.
void IdStringRepository::learn_file()
{
	if (!_file_system.exists(_file_name.c_str()))
		return;
	SharedPtr<InputBuffer> input = _file_system.open_input(_file_name.c_str(), *_allocator);
	if (!input)
		return;
	const uint32_t size = uint32_t(input->size());
	TempAllocator scratch;
	char *bytes = static_cast<char *>(scratch.allocate(size ? size : 1, 4));
	uint32_t read = 0;
	while (read < size) {
		input->ensure(1);
		uint32_t n = input->available();
		// A source whose bytes stopped coming ends short: its complete entries are still known.
		if (n == 0)
			break;
		// More may be available than the size taken at the start, and `bytes` holds only that
		// much.
		if (n > size - read)
			n = size - read;
		std::memcpy(bytes + read, input->cursor(), n);
		input->consume(n);
		read += n;
	}
	input.release();

	uint32_t start = 0;
	// Given ab, zero, c, zero, d, the entries ab and c are learned; d lacks its zero and isn't.
	for (uint32_t i = 0; i < read; ++i) {
		if (bytes[i] != 0)
			continue;
		IdString64 id;
		// Set directly, because the text constructors would hand the entry to the process-wide
		// repository.
		id._id = murmur_hash_64(bytes + start, i - start, 0);
		_known_ids.insert(id);
		start = i + 1;
	}
}

void IdStringRepository::add(const char *text, uint64_t id)
{
	IdString64 key;
	key._id = id;
	if (_known_ids.has(key))
		return;
	if (!_open) {
		_output = _file_system.open_output(_file_name.c_str(), *_allocator, true);
		if (!_output)
			return;
		_writer = new_object<OutputArchive>(*_allocator, _output);
		if (!_writer) {
			// Dropping the buffer restores the closed state, so the next add starts again from
			// opening.
			_output.release();
			return;
		}
		_open = true;
	}
	// Marked known only once a writer exists. The length written takes in the zero that ends the
	// entry.
	_known_ids.insert(key);
	(*_writer)->write(text, uint32_t(std::strlen(text)) + 1);
}

void IdStringRepository::flush()
{
	if (_open)
		close();
}

void IdStringRepository::close()
{
	// The writer was built on the buffer, so it goes first.
	delete_object(*_allocator, _writer);
	_writer = nullptr;
	_output.release();
	_open = false;
}

namespace idstring {

IdStringRepository *make_respository(
	const FileSystem &file_system, const char *file_name, Allocator &allocator)
{
	// Timed on threads that record; a thread without a profiler makes one all the same.
	if (!profiler::has_thread_profiler())
		return new_object<IdStringRepository>(allocator, file_system, file_name, allocator);
	ProfilerScope scope("idstring::make_respository");
	return new_object<IdStringRepository>(allocator, file_system, file_name, allocator);
}

void destroy_repository(IdStringRepository *repository)
{
	if (!repository)
		return;
	// Unhooked before destruction, so that ids made from here on don't reach a dying object.
	if (the_repository == repository)
		set_repository(nullptr);
	delete_object(repository->allocator(), repository);
}

void set_repository(IdStringRepository *repository)
{
	the_repository = repository;
	outputs::set_repository(repository ? &output : nullptr);
}

IdStringRepository *repository() { return the_repository; }

} // namespace idstring
} // namespace gorvane
