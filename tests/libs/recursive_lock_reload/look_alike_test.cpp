// A host maps a file of its own whose path ends as the name of the lock's record does, privately and
// writably, and deleted, as the record is listed (one a user names so, or passes to it): a plug-in
// loaded after takes it for no record, so no fork and no take writes the host's data or its key.

#include "forked_child.h"
#include "lock_steps.h"

#include "recursive_lock/recursive_lock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A record's first words as a copy of this layout reads them.
struct LookAlike
{
	uint32_t layout;
	uint32_t offset_and_forks;
	uint32_t key;
};

// Maps a deleted file of the host's whose path ends as the record's name, holding `words`, in a
// folder of its own under `folder`; its address, or null with the reason in `error`.
const LookAlike *map_look_alike(const std::string &folder, const LookAlike &words, std::string &error)
{
	const std::string inner = folder + "/record ";
	char name[128];
	std::snprintf(name, sizeof name, "/memfd:gv.recursive_lock.%u.%" PRIxPTR, unsigned(RECURSIVE_LOCK_LAYOUT),
		reinterpret_cast<uintptr_t>(&pthread_key_create));
	const std::string path = inner + name;
	if (mkdir(inner.c_str(), 0700) != 0) {
		error = "cannot make " + inner;
		return nullptr;
	}
	const int file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	const long page = sysconf(_SC_PAGESIZE);
	void *memory = MAP_FAILED;
	if (file >= 0 && ftruncate(file, page) == 0 && write(file, &words, sizeof words) == ssize_t(sizeof words))
		memory = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
	if (file >= 0)
		close(file);
	unlink(path.c_str());
	rmdir(inner.c_str());
	if (memory == MAP_FAILED) {
		error = "cannot map " + path;
		return nullptr;
	}
	return static_cast<const LookAlike *>(memory);
}

// The faults of a plug-in loaded beside the look-alike, the host's key holding no value on the
// calling thread.
std::string beside_a_look_alike(const std::string &folder)
{
	pthread_key_t host_key;
	if (pthread_key_create(&host_key, nullptr) != 0)
		return "the host cannot take a key\n";
	// A record of this layout for every check a copy makes of what it reads, naming the host's key.
	const LookAlike words{RECURSIVE_LOCK_LAYOUT, 0, uint32_t(host_key) + 1};
	std::string error;
	const LookAlike *look_alike = map_look_alike(folder, words, error);
	if (!look_alike)
		return error + "\n";
	void *plugin = dlopen(RECURSIVE_LOCK_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
	void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
	if (!entry)
		return std::string("cannot load the plug-in: ") + dlerror() + "\n";
	const LockSteps &steps = *reinterpret_cast<const LockSteps *(*)()>(entry)();
	recursive_lock::RecursiveLock lock;
	std::string faults;
	if (!steps.try_lock(lock))
		faults += "a free lock was not taken\n";
	faults += recursive_lock_test::in_forked_child([&]() -> std::string {
		std::string in_child;
		if (std::memcmp(look_alike, &words, sizeof words) != 0)
			in_child += "the host's mapped file was written in the child of a fork\n";
		if (pthread_getspecific(host_key))
			in_child += "the host's key has a value in the child it never set\n";
		return in_child;
	});
	if (std::memcmp(look_alike, &words, sizeof words) != 0)
		faults += "the host's mapped file was written\n";
	if (pthread_getspecific(host_key))
		faults += "the host's key has a value it never set\n";
	if (!steps.unlock(lock))
		faults += "the lock was not left\n";
	return faults;
}

} // namespace

TEST(HostWithoutALockCopy, a_mapped_file_named_as_the_record_is_taken_for_none)
{
	char folder[] = "/tmp/recursive_lock_look_alike.XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string faults =
		recursive_lock_test::in_forked_child([&] { return beside_a_look_alike(folder); });
	rmdir(folder);
	EXPECT_TRUE(faults.empty()) << faults;
}
