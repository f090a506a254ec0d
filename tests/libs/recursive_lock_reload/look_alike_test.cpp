// A host maps memory named as the lock's process record once was, privately and writably: a deleted
// file of its own whose path ends so (one a user names so), or a memfd so named (one another user's
// peer passes to it). A plug-in loaded after takes it for nothing of its own, so no fork and no take
// writes the host's data or its key.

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

// A record's first words as the copies that kept one read them (its layout 1).
struct LookAlike
{
	uint32_t layout;
	uint32_t offset_and_forks;
	uint32_t key;
};

// Where the look-alike lies.
enum class Backing
{
	DELETED_FILE,
	MEMFD,
};

// The name a record's memfd had, as its mapping was listed: "/memfd:" and this.
std::string record_name()
{
	char name[128];
	std::snprintf(
		name, sizeof name, "gv.recursive_lock.1.%" PRIxPTR, reinterpret_cast<uintptr_t>(&pthread_key_create));
	return name;
}

// A file of the host's holding `words`, open for writing: in `backing`, named as the record was
// (a deleted file in a folder of its own under `folder`); -1 with the reason in `error`.
int look_alike_file(Backing backing, const std::string &folder, const LookAlike &words, std::string &error)
{
	int file = -1;
	if (backing == Backing::MEMFD) {
		file = memfd_create(record_name().c_str(), MFD_CLOEXEC);
	} else {
		const std::string inner = folder + "/record ";
		const std::string path = inner + "/memfd:" + record_name();
		if (mkdir(inner.c_str(), 0700) == 0)
			file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		unlink(path.c_str());
		rmdir(inner.c_str());
	}
	const long page = sysconf(_SC_PAGESIZE);
	if (file >= 0 &&
		(ftruncate(file, page) != 0 || write(file, &words, sizeof words) != ssize_t(sizeof words))) {
		close(file);
		file = -1;
	}
	if (file < 0)
		error = "cannot make the look-alike";
	return file;
}

// Maps the look-alike privately and writably, as the record was; its address, or null with the
// reason in `error`.
const LookAlike *map_look_alike(
	Backing backing, const std::string &folder, const LookAlike &words, std::string &error)
{
	const int file = look_alike_file(backing, folder, words, error);
	if (file < 0)
		return nullptr;
	void *memory = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
	close(file);
	if (memory == MAP_FAILED) {
		error = "cannot map the look-alike";
		return nullptr;
	}
	return static_cast<const LookAlike *>(memory);
}

// The faults of a plug-in loaded beside the look-alike, the host's key holding no value on the
// calling thread.
std::string beside_a_look_alike(Backing backing, const std::string &folder)
{
	pthread_key_t host_key;
	if (pthread_key_create(&host_key, nullptr) != 0)
		return "the host cannot take a key\n";
	// A record for every check such a copy made of what it read, naming the host's key.
	const LookAlike words{1, 0, uint32_t(host_key) + 1};
	std::string error;
	const LookAlike *look_alike = map_look_alike(backing, folder, words, error);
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

TEST(HostWithoutALockCopy, memory_named_as_the_record_was_is_taken_for_nothing)
{
	const struct
	{
		const char *name;
		Backing backing;
	} cases[] = {{"a deleted file", Backing::DELETED_FILE}, {"a memfd", Backing::MEMFD}};
	for (const auto &c : cases) {
		char folder[] = "/tmp/recursive_lock_look_alike.XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		const std::string faults =
			recursive_lock_test::in_forked_child([&] { return beside_a_look_alike(c.backing, folder); });
		rmdir(folder);
		EXPECT_TRUE(faults.empty()) << c.name << ":\n" << faults;
	}
}
