/*
 * Remembers the text of each recorded id, in memory and optionally in a file. install() publishes
 * the repository in g_repository and hooks two free functions into the id string code and the
 * crash hooks. These forward to whatever repository is published and do nothing when there is
 * none. Recording, flushing and lookups hold _lock while they touch the tables and the output.
 */
#include "foundation/utility/id_string_repository.h"

#include <atomic>
#include <cstring>

#include "foundation/collection/id_string.h"
#include "foundation/error/crash_hooks.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

namespace {

std::atomic<IdStringRepository *> g_repository{nullptr};

void record_into_repository(uint32_t length, const char *text, uint64_t id)
{
	if (IdStringRepository *r = g_repository.load())
		r->record(length, text, id);
}

void flush_repository()
{
	if (IdStringRepository *r = g_repository.load())
		r->flush();
}

} // namespace

IdStringRepository::IdStringRepository(
	Allocator &allocator, const char *root, const char *path, bool memory_only)
	: _allocator(&allocator), _file_system(root), _path(allocator, path), _recorded(allocator),
	  _memory_only(memory_only), _by_id64(allocator), _by_id32(allocator), _texts(allocator)
{}

IdStringRepository::~IdStringRepository() { uninstall(); }

void IdStringRepository::open_file()
{
	// Set before the outcome is known, so a failed open is not tried again for each new text, only
	// after a flush().
	_opened = true;
	const Error<SharedPtr<OutputBuffer>> opened =
		_file_system.open_output(_path.c_str(), *_allocator, true, false);
	_output = opened.value();
}

void IdStringRepository::record(uint32_t length, const char *text, uint64_t id)
{
	CriticalSectionHolder hold(_lock, "IdStringRepository::record");
	if (_recorded.has(id))
		return;
	_recorded.insert(id);
	if (!_memory_only) {
		if (!_opened)
			open_file();
		if (OutputBuffer *out = _output.get()) {
			out->write(text, length);
			out->write("", 1);
		}
	}
	TempAllocator<256> ta;
	const DynamicString stored(text, 0, length, ta);
	_texts.push_back(stored);
	// The tables point at the stored copy, so lookups do not depend on the caller's buffer.
	const char *p = _texts.back().c_str();
	_by_id64[id] = p;
	// The upper half is the 32-bit id: 0x1122334455667788 is found under 0x11223344. Ids that
	// share it share one entry, and the later text replaces the earlier.
	_by_id32[uint32_t(id >> 32)] = p;
}

void IdStringRepository::flush()
{
	CriticalSectionHolder hold(_lock, "IdStringRepository::flush");
	if (!_opened)
		return;
	_output = SharedPtr<OutputBuffer>();
	_opened = false;
}

const char *IdStringRepository::lookup(uint64_t id)
{
	CriticalSectionHolder hold(_lock, "IdStringRepository::lookup");
	const uint32_t slot = _by_id64.find(id);
	return slot == hash_table::NOT_FOUND ? nullptr : _by_id64.node(slot).value;
}

const char *IdStringRepository::lookup32(uint32_t id)
{
	CriticalSectionHolder hold(_lock, "IdStringRepository::lookup32");
	const uint32_t slot = _by_id32.find(id);
	return slot == hash_table::NOT_FOUND ? nullptr : _by_id32.node(slot).value;
}

void IdStringRepository::install()
{
	g_repository.store(this);
	id_string::set_recorder(record_into_repository);
	crash_hooks().flush_id_string_repository = flush_repository;
}

void IdStringRepository::uninstall()
{
	IdStringRepository *self = this;
	// Clears the hooks only when this repository is the published one, so destroying an older one
	// leaves its successor installed.
	if (!g_repository.compare_exchange_strong(self, nullptr))
		return;
	id_string::set_recorder(nullptr);
	crash_hooks().flush_id_string_repository = nullptr;
}

IdStringRepository *IdStringRepository::instance() { return g_repository.load(); }

} // namespace gorvane
