#pragma once

// A file client whose files stop coming, as when its server fails mid-file: every file is there
// with 100 bytes, but its stream holds only the first COUNT of BYTES, then ends and says so.
// ClientEndingShort routes the file client there while it lives.

#include "foundation/io/file_system.h"
#include "foundation/memory/allocator.h"

#include <cstdint>

namespace foundation_2013_test {

template <const char *BYTES, uint32_t COUNT> class ClientEndingShort
{
public:
	ClientEndingShort() { gorvane::file_client = &ROUTES; }
	~ClientEndingShort() { gorvane::file_client = nullptr; }
	ClientEndingShort(const ClientEndingShort &) = delete;
	ClientEndingShort &operator=(const ClientEndingShort &) = delete;

	// A FileSystem at "" on the client.
	gorvane::FileSystem remote() const
	{
		gorvane::use_file_client = true;
		gorvane::FileSystem fs("");
		gorvane::use_file_client = false;
		return fs;
	}

private:
	struct EndsShort : gorvane::InputBuffer
	{
		EndsShort() : InputBuffer(100) { reset(bytes(), COUNT, 0); }
		void ensure(uint32_t n) override
		{
			if (available() >= n)
				return;
			_failed = true;
			_size = COUNT;
			reset(bytes() + COUNT, 0, COUNT);
		}
		bool poll() override { return true; }
		static const uint8_t *bytes() { return reinterpret_cast<const uint8_t *>(BYTES); }
	};

	static bool exists(const char *) { return true; }
	static uint32_t size(const char *) { return 100; }
	static gorvane::SharedPtr<gorvane::InputBuffer> open(const char *, gorvane::Allocator &allocator)
	{
		return gorvane::SharedPtr<gorvane::InputBuffer>(gorvane::new_object<EndsShort>(allocator), allocator);
	}
	static constexpr gorvane::FileClientRoutes ROUTES{exists, size, open};
};

} // namespace foundation_2013_test
